/*
 * Checks how icon files are opened, probed and refused, on files from ImageMagick and on ones put
 * together byte by byte. For the latter, make_dib builds one picture, make_ico places such
 * pictures behind a directory, and the result is written to a temporary folder, since open_image
 * and probe_image take paths. Expected pixels are worked out by hand from the bytes, and in some
 * tests ImageMagick's decoding of the same entry is compared as well.
 */
#include <array>

#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::ByteBuilder;
using test::TempDir;

// One directory entry and its picture. make_ico copies the three numbers into the directory
// without comparing them with the header inside `data`, so the caller keeps them in step.
struct IconEntry {
    unsigned width;  // 256 is stored as 0
    unsigned height;
    unsigned bits;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> make_ico(const std::vector<IconEntry>& entries) {
    ByteBuilder b;
    b.u16le(0).u16le(1).u16le(static_cast<unsigned>(entries.size()));
    // The pictures start after the 6-byte header and 16 bytes per entry: at 22 for one entry, at
    // 38 for two. Each offset then grows by the sizes before it, so the data must be appended in
    // directory order.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const IconEntry& e : entries) {
        b.u8(e.width & 0xff).u8(e.height & 0xff).u8(0).u8(0).u16le(1).u16le(e.bits);
        b.u32le(static_cast<std::uint32_t>(e.data.size())).u32le(offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const IconEntry& e : entries) b.append(e.data);
    return b.data();
}

// A DIB entry: 40-byte header with the doubled height, palette, colour rows and AND mask rows
// (each given bottom-up, already padded).
std::vector<std::uint8_t> make_dib(std::uint32_t width, std::uint32_t height, unsigned bits,
                                   const std::vector<std::array<std::uint8_t, 3>>& palette,
                                   const std::vector<std::uint8_t>& colour,
                                   const std::vector<std::uint8_t>& mask) {
    ByteBuilder b;
    b.u32le(40).u32le(width).u32le(height * 2).u16le(1).u16le(bits).u32le(0).u32le(0);
    // The palette size is stored as the number of colours used. With 0 there, a 4-bit picture
    // would be taken to have 16 colours, and the rows after a palette of 4 would be sought 48
    // bytes too late.
    b.u32le(0).u32le(0).u32le(static_cast<std::uint32_t>(palette.size())).u32le(0);
    for (const auto& rgb : palette) b.u8(rgb[2]).u8(rgb[1]).u8(rgb[0]).u8(0);
    b.append(colour).append(mask);
    return b.data();
}

TEST(Ico, OpensTheLargestPictureAndProbesAsImg) {
    TempDir dir;
    save_image(test::make_test_image(300, 300, PixelType::Rgba8), dir / "big.png", OutFormat::Png,
               {});
    save_image(test::make_test_image(60, 60, PixelType::Rgba8), dir / "small.png", OutFormat::Png,
               {});
    struct Case {
        const char* name;
        const char* source;
        // The largest size stands in the middle, so taking simply the first or the last entry
        // fails.
        const char* sizes;
        unsigned frame;  // where ImageMagick put the largest picture
        std::uint32_t side;
    };
    // ImageMagick stores 256-pixel pictures as PNG and smaller ones as 32-bit DIBs.
    const Case cases[] = {
        {"with-png", "big.png", "16,256,48", 1, 256},
        {"dib-only", "small.png", "16,48,32", 1, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".ico");
        test::magick_convert(test::shell_quote((dir / c.source).string()) +
                             " -define icon:auto-resize=" + c.sizes + " " +
                             test::shell_quote(path.string()));
        Image image = open_image(path);
        EXPECT_EQ(image.width(), c.side);
        EXPECT_EQ(image.height(), c.side);
        EXPECT_TRUE(has_alpha(image.type()));
        EXPECT_EQ(test::difference_from_magick(image, path, c.frame), 0);
        const ProbeInfo info = probe_image(path);
        EXPECT_EQ(info.format, "img");
        EXPECT_EQ(info.width, c.side);
        EXPECT_EQ(info.height, c.side);
        EXPECT_EQ(info.bytes, std::filesystem::file_size(path));
    }
}

TEST(Ico, PaletteEntriesTakeTheirAlphaFromTheAndMask) {
    TempDir dir;
    // 4 × 2, 4 bits: indices 0 1 2 3 on both rows; the AND mask hides the first pixel of the
    // bottom row and the last of the top row. Rows are padded to 4 bytes.
    const std::vector<std::array<std::uint8_t, 3>> palette = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {7, 8, 9}};
    // The high half of a byte is the left pixel, so 0x01 0x23 reads as 0 1 2 3.
    const std::vector<std::uint8_t> colour = {0x01, 0x23, 0, 0, 0x01, 0x23, 0, 0};
    // One bit per pixel, the highest leftmost: 0x80 is column 0 and 0x10 is column 3. The first
    // row given is the bottom one, y = 1.
    const std::vector<std::uint8_t> mask = {0x80, 0, 0, 0, 0x10, 0, 0, 0};
    // A 1-bit entry of the same size comes first; the deeper one is chosen.
    const std::vector<std::uint8_t> mono =
        make_dib(4, 2, 1, {{0, 0, 0}, {255, 255, 255}}, {0, 0, 0, 0, 0, 0, 0, 0}, mask);
    test::write_bytes(
        dir / "pal.ico",
        make_ico({{4, 2, 1, mono}, {4, 2, 4, make_dib(4, 2, 4, palette, colour, mask)}}));
    Image image = open_image(dir / "pal.ico");
    ASSERT_EQ(image.type(), PixelType::Rgba8);
    test::expect_pixel(image, 0, 1, {255, 0, 0, 0});
    test::expect_pixel(image, 1, 1, {0, 255, 0, 255});
    test::expect_pixel(image, 3, 0, {7, 8, 9, 0});
    test::expect_pixel(image, 2, 0, {0, 0, 255, 255});
    EXPECT_EQ(test::difference_from_magick(image, dir / "pal.ico", 1), 0);
}

TEST(Ico, ThirtyTwoBitEntriesUseTheAndMaskOnlyWithoutAlpha) {
    TempDir dir;
    const std::vector<std::uint8_t> mask = {0x40, 0, 0, 0};  // second pixel transparent
    // Own alpha: the mask is ignored.
    const std::vector<std::uint8_t> alpha = {1, 2, 3, 200, 4, 5, 6, 100};
    test::write_bytes(dir / "alpha.ico",
                      make_ico({{2, 1, 32, make_dib(2, 1, 32, {}, alpha, mask)}}));
    Image a = open_image(dir / "alpha.ico");
    test::expect_pixel(a, 0, 0, {3, 2, 1, 200});
    test::expect_pixel(a, 1, 0, {6, 5, 4, 100});
    // Every alpha 0: the mask decides.
    const std::vector<std::uint8_t> no_alpha = {1, 2, 3, 0, 4, 5, 6, 0};
    test::write_bytes(dir / "mask.ico",
                      make_ico({{2, 1, 32, make_dib(2, 1, 32, {}, no_alpha, mask)}}));
    Image m = open_image(dir / "mask.ico");
    test::expect_pixel(m, 0, 0, {3, 2, 1, 255});
    // A masked pixel loses only its alpha; its colour is kept.
    test::expect_pixel(m, 1, 0, {6, 5, 4, 0});
}

TEST(Ico, DamagedDirectoriesFailToOpenAndProbe) {
    TempDir dir;
    const std::vector<std::uint8_t> dib = make_dib(1, 1, 32, {}, {1, 2, 3, 4}, {0, 0, 0, 0});
    std::vector<std::uint8_t> outside = make_ico({{1, 1, 32, dib}});
    // Byte 18 is the low byte of the only entry's offset (6 + 12). It turns 22 into 255, while the
    // file has 70 bytes.
    outside[18] = 0xff;  // offset far past the end
    std::vector<std::uint8_t> cut = make_ico({{1, 1, 32, dib}});
    // Leaves 38 of the DIB's 48 bytes, so even its 40-byte header is incomplete, while the
    // directory still states 48.
    cut.resize(cut.size() - 10);
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"empty", make_ico({})},
        {"outside", outside},
        {"cut", cut},
    };
    for (const auto& [name, bytes] : cases) {
        const auto path = dir / (std::string(name) + ".ico");
        test::write_bytes(path, bytes);
        EXPECT_EQ(test::error_message([&] { open_image(path); }), "图片解码失败: " + path.string());
    }
    // Unlike the message for opening, this one does not name the path.
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "empty.ico"); }), "读取图片尺寸失败");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "outside.ico"); }), "读取图片尺寸失败");
}

TEST(Ico, KeepingTheSourceFormatIsRefused) {
    TempDir dir;
    test::write_bytes(dir / "icon.ico",
                      make_ico({{1, 1, 32, make_dib(1, 1, 32, {}, {1, 2, 3, 4}, {0, 0, 0, 0})}}));
    Image image = open_image(dir / "icon.ico");
    // The icon has opened by now, so the refusal comes from saving; it names the format as the
    // probe does, img.
    EXPECT_EQ(
        test::error_message([&] { save_like_source(image, dir / "icon.ico", dir.path(), {}); }),
        "不支持的图片格式: img");
}

}  // namespace
}  // namespace pixmarl
