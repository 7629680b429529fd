#include <array>
#include <limits>
#include <map>

#include "format/codec.hpp"
#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::ByteBuilder;
using test::TempDir;

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t{b.at(at + 3)} << 24;
}
unsigned le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | b.at(at + 1) << 8;
}

// A BMP with a 40-byte header; masks (3 or 4) follow the header for the bit-field compressions.
std::vector<std::uint8_t> make_bmp(std::int32_t width, std::int32_t height, unsigned bits,
                                   unsigned compression,
                                   const std::vector<std::array<std::uint8_t, 3>>& palette,
                                   const std::vector<std::uint8_t>& pixels,
                                   const std::vector<std::uint32_t>& masks = {}) {
    const std::uint32_t offset =
        14 + 40 + static_cast<std::uint32_t>(masks.size() * 4 + palette.size() * 4);
    ByteBuilder b;
    b.text("BM").u32le(offset + static_cast<std::uint32_t>(pixels.size())).u32le(0).u32le(offset);
    b.u32le(40).u32le(static_cast<std::uint32_t>(width)).u32le(static_cast<std::uint32_t>(height));
    b.u16le(1).u16le(bits).u32le(compression).u32le(static_cast<std::uint32_t>(pixels.size()));
    b.u32le(0).u32le(0).u32le(static_cast<std::uint32_t>(palette.size())).u32le(0);
    for (std::uint32_t m : masks) b.u32le(m);
    for (const auto& rgb : palette) b.u8(rgb[2]).u8(rgb[1]).u8(rgb[0]).u8(0);
    b.append(pixels);
    return b.data();
}

// An indexed BMP whose palette has every entry distinct and whose pixels use them all.
std::vector<std::uint8_t> indexed_bmp(std::uint32_t width, std::uint32_t height, unsigned bits) {
    const unsigned entries = 1u << bits;
    std::vector<std::array<std::uint8_t, 3>> palette;
    for (unsigned i = 0; i < entries; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i),
                           static_cast<std::uint8_t>(i * 11 + 5)});
    }
    const std::uint32_t stride = (width * bits + 31) / 32 * 4;
    std::vector<std::uint8_t> pixels(stride * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned index = (x * 7 + y * 3) % entries;
            const std::uint32_t bit = x * bits;
            pixels[y * stride + bit / 8] |=
                static_cast<std::uint8_t>(index << (8 - bits - bit % 8));
        }
    }
    return make_bmp(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), bits, 0,
                    palette, pixels);
}

TEST(Bmp, DecodesTheCommonVariantsLikeImageMagick) {
    TempDir dir;
    save_image(test::make_test_image(37, 23, PixelType::Rgb8), dir / "rgb.png", OutFormat::Png, {});
    save_image(test::make_test_image(37, 23, PixelType::Rgba8), dir / "rgba.png", OutFormat::Png,
               {});
    struct Case {
        const char* name;
        const char* source;  // written by ImageMagick from this picture, or by hand when null
        const char* options;
        std::uint32_t header_size;
        unsigned bits;
        unsigned compression;
        PixelType type;
        double tolerance;  // 8-bit steps: 5-bit channels are rounded slightly differently
    };
    const Case cases[] = {
        {"core", "rgb.png", "BMP2:", 12, 24, 0, PixelType::Rgb8, 0},
        {"info24", "rgb.png", "BMP3:", 40, 24, 0, PixelType::Rgb8, 0},
        {"v5", "rgb.png", "BMP:", 124, 24, 0, PixelType::Rgb8, 0},
        {"argb32", "rgba.png", "BMP:", 124, 32, 3, PixelType::Rgba8, 0},
        {"rgb565", "rgb.png", "-define bmp:subtype=RGB565 BMP:", 124, 16, 3, PixelType::Rgb8, 1},
        {"rgb555", "rgb.png", "-define bmp:subtype=RGB555 BMP:", 124, 16, 3, PixelType::Rgb8, 1},
        {"rle8", "rgb.png", "-colors 100 -type palette -compress RLE BMP3:", 40, 8, 1,
         PixelType::Rgb8, 0},
        {"palette8", nullptr, "", 40, 8, 0, PixelType::Rgb8, 0},
        {"palette4", nullptr, "", 40, 4, 0, PixelType::Rgb8, 0},
        {"palette1", nullptr, "", 40, 1, 0, PixelType::Rgb8, 0},
    };
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> variants;
    for (const Case& c : cases) {
        const std::string path = (dir / c.name).string() + ".bmp";
        if (c.source == nullptr) {
            test::write_bytes(path, indexed_bmp(37, 23, c.bits));
            continue;
        }
        // The options end in the output format.
        const std::string options = c.options;
        const std::size_t split = options.rfind(' ') == std::string::npos ? 0 : options.rfind(' ');
        variants[c.source].emplace_back(options.substr(0, split),
                                        options.substr(split == 0 ? 0 : split + 1) + path);
    }
    for (const auto& [source, list] : variants) test::magick_variants(dir / source, list);

    std::vector<Image> images;
    std::vector<std::filesystem::path> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".bmp");
        const std::vector<std::uint8_t> bytes = test::read_bytes(path);
        // The variant is the one the case names.
        ASSERT_EQ(le32(bytes, 14), c.header_size);
        EXPECT_EQ(le16(bytes, c.header_size == 12 ? 24 : 28), c.bits);
        if (c.header_size > 12) {
            EXPECT_EQ(le32(bytes, 30), c.compression);
        }
        images.push_back(open_image(path));
        paths.push_back(path);
        EXPECT_EQ(images.back().type(), c.type);
        const ProbeInfo info = probe_image(path);
        EXPECT_EQ(info.format, "bmp");
        EXPECT_EQ(info.width, 37u);
        EXPECT_EQ(info.height, 23u);
    }
    std::vector<const Image*> decoded;
    for (const Image& image : images) decoded.push_back(&image);
    const std::vector<double> differences = test::differences_from_magick(decoded, paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_LE(differences[i], cases[i].tolerance) << cases[i].name;
    }
}

TEST(Bmp, DecodesRunLengthStreamsWithSkipsAndLiterals) {
    TempDir dir;
    const std::vector<std::array<std::uint8_t, 3>> palette = {
        {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // Bottom row: three green, end of line. Then a move one right and one up, past the middle
    // row, three literal pixels (padded to an even length), end of bitmap.
    test::write_bytes(dir / "rle8.bmp", make_bmp(4, 3, 8, 1, palette,
                                                 {3, 1, 0, 0, 0, 2, 1, 1, 0, 3, 0, 1, 2, 0, 0, 1}));
    Image rle8 = open_image(dir / "rle8.bmp");
    ASSERT_EQ(rle8.type(), PixelType::Rgb8);
    test::expect_pixel(rle8, 0, 0, {0, 0, 0});  // skipped pixels are black
    test::expect_pixel(rle8, 1, 0, {255, 0, 0});
    test::expect_pixel(rle8, 3, 0, {0, 0, 255});
    for (std::uint32_t x = 0; x < 4; ++x) test::expect_pixel(rle8, x, 1, {0, 0, 0});
    test::expect_pixel(rle8, 2, 2, {0, 255, 0});
    test::expect_pixel(rle8, 3, 2, {0, 0, 0});

    // 4 bits: a run alternates its two indices; a literal of three indices takes two bytes.
    test::write_bytes(dir / "rle4.bmp",
                      make_bmp(5, 2, 4, 2, palette, {5, 0x12, 0, 0, 0, 3, 0x30, 0x10, 0, 1}));
    Image rle4 = open_image(dir / "rle4.bmp");
    test::expect_pixel(rle4, 0, 1, {0, 255, 0});
    test::expect_pixel(rle4, 1, 1, {0, 0, 255});
    test::expect_pixel(rle4, 4, 1, {0, 255, 0});
    test::expect_pixel(rle4, 0, 0, {9, 9, 9});
    test::expect_pixel(rle4, 1, 0, {255, 0, 0});
    test::expect_pixel(rle4, 2, 0, {0, 255, 0});
    test::expect_pixel(rle4, 3, 0, {0, 0, 0});

    // A stream that stops before its picture ends is damaged.
    test::write_bytes(dir / "cut.bmp", make_bmp(4, 3, 8, 1, palette, {3, 1, 0, 0, 2, 1}));
    EXPECT_EQ(test::error_message([&] { open_image(dir / "cut.bmp"); }),
              "图片解码失败: " + (dir / "cut.bmp").string());
}

TEST(Bmp, RowOrderMasksAndAlpha) {
    TempDir dir;
    // Top-down 24-bit rows, each padded to 8 bytes.
    test::write_bytes(
        dir / "topdown.bmp",
        make_bmp(2, -2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}));
    Image top = open_image(dir / "topdown.bmp");
    test::expect_pixel(top, 0, 0, {3, 2, 1});
    test::expect_pixel(top, 1, 1, {12, 11, 10});
    EXPECT_EQ(probe_image(dir / "topdown.bmp").height, 2u);

    // Plain 32 bits: the fourth byte is unused, whatever it holds.
    test::write_bytes(dir / "x32.bmp", make_bmp(1, 1, 32, 0, {}, {10, 20, 30, 40}));
    Image x32 = open_image(dir / "x32.bmp");
    ASSERT_EQ(x32.type(), PixelType::Rgb8);
    test::expect_pixel(x32, 0, 0, {30, 20, 10});

    // Bit fields with alpha: alpha counts once a pixel uses it; all zero means no alpha.
    const std::vector<std::uint32_t> argb = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    test::write_bytes(dir / "alpha.bmp",
                      make_bmp(2, 1, 32, 6, {}, {10, 20, 30, 0, 1, 2, 3, 128}, argb));
    Image alpha = open_image(dir / "alpha.bmp");
    ASSERT_EQ(alpha.type(), PixelType::Rgba8);
    test::expect_pixel(alpha, 0, 0, {30, 20, 10, 0});
    test::expect_pixel(alpha, 1, 0, {3, 2, 1, 128});
    test::write_bytes(dir / "zero.bmp",
                      make_bmp(2, 1, 32, 6, {}, {10, 20, 30, 0, 1, 2, 3, 0}, argb));
    Image zero = open_image(dir / "zero.bmp");
    ASSERT_EQ(zero.type(), PixelType::Rgb8);
    test::expect_pixel(zero, 1, 0, {3, 2, 1});

    // 16-bit fields of every width scale to the full range (ImageMagick's own reading of 4-bit
    // and 1-bit fields does not, so these are checked by hand).
    test::write_bytes(dir / "565.bmp",
                      make_bmp(1, 1, 16, 3, {}, {0xe0, 0x07, 0, 0}, {0xf800, 0x07e0, 0x001f}));
    test::expect_pixel(open_image(dir / "565.bmp"), 0, 0, {0, 255, 0});
    test::write_bytes(dir / "4444.bmp", make_bmp(1, 1, 16, 6, {}, {0x0a, 0x5f, 0, 0},
                                                 {0x0f00, 0x00f0, 0x000f, 0xf000}));
    test::expect_pixel(open_image(dir / "4444.bmp"), 0, 0, {255, 0, 170, 85});
    test::write_bytes(dir / "1555.bmp", make_bmp(2, 1, 16, 6, {}, {0x00, 0xfc, 0x1f, 0x00},
                                                 {0x7c00, 0x03e0, 0x001f, 0x8000}));
    Image a1555 = open_image(dir / "1555.bmp");
    test::expect_pixel(a1555, 0, 0, {255, 0, 0, 255});
    test::expect_pixel(a1555, 1, 0, {0, 0, 255, 0});

    // Indices past the palette's entries are black.
    test::write_bytes(dir / "short-palette.bmp",
                      make_bmp(2, 1, 8, 0, {{50, 60, 70}}, {0, 7, 0, 0}));
    Image pal = open_image(dir / "short-palette.bmp");
    test::expect_pixel(pal, 0, 0, {50, 60, 70});
    test::expect_pixel(pal, 1, 0, {0, 0, 0});
}

// A V5 header holds masks whatever the compression; uncompressed indexed and 24-bit pictures
// do not use them, so an alpha mask there never gives an alpha channel.
TEST(Bmp, MasksOfUncompressedIndexedAndTrueColourRowsAreIgnored) {
    TempDir dir;
    struct Case {
        unsigned bits;
        std::vector<std::array<std::uint8_t, 3>> palette;
        std::vector<std::uint8_t> row;  // two pixels, padded to 4 bytes
        std::vector<double> first, second;
    };
    const Case cases[] = {
        {24, {}, {1, 2, 3, 4, 5, 6, 0, 0}, {3, 2, 1}, {6, 5, 4}},
        {8, {{10, 20, 30}, {40, 50, 60}}, {0, 1, 0, 0}, {10, 20, 30}, {40, 50, 60}},
    };
    for (const Case& c : cases) {
        const auto palette_bytes = static_cast<std::uint32_t>(c.palette.size() * 4);
        const std::uint32_t offset = 14 + 124 + palette_bytes;
        ByteBuilder b;
        b.text("BM").u32le(offset + static_cast<std::uint32_t>(c.row.size())).u32le(0);
        b.u32le(offset).u32le(124).u32le(2).u32le(1).u16le(1).u16le(c.bits).u32le(0);
        b.u32le(static_cast<std::uint32_t>(c.row.size())).u32le(0).u32le(0);
        b.u32le(static_cast<std::uint32_t>(c.palette.size())).u32le(0);
        // Red, green, blue and an alpha mask that the pixel bytes would fill.
        b.u32le(0xff0000).u32le(0xff00).u32le(0xff).u32le(0xffff);
        b.fill(124 - 56, 0);
        for (const auto& rgb : c.palette) b.u8(rgb[2]).u8(rgb[1]).u8(rgb[0]).u8(0);
        b.append(c.row);
        const auto path = dir / ("v5-" + std::to_string(c.bits) + ".bmp");
        test::write_bytes(path, b.data());
        const Image image = open_image(path);
        EXPECT_EQ(image.type(), PixelType::Rgb8) << c.bits;
        test::expect_pixel(image, 0, 0, c.first);
        test::expect_pixel(image, 1, 0, c.second);
        EXPECT_EQ(test::difference_from_magick(image, path), 0) << c.bits;
    }
}

TEST(Bmp, WritesGreyWithAGreyPaletteAndColourWith24Bits) {
    TempDir dir;
    struct Case {
        PixelType type;
        unsigned bits;
    };
    const Case cases[] = {
        {PixelType::L8, 8},     {PixelType::L16, 8},     {PixelType::La8, 24},
        {PixelType::Rgb8, 24},  {PixelType::Rgb16, 24},  {PixelType::Rgb32F, 24},
        {PixelType::Rgba8, 24}, {PixelType::Rgba16, 24},
    };
    std::vector<Image> backs;
    std::vector<std::filesystem::path> paths;
    std::string expected_identify;
    for (const Case& c : cases) {
        const std::string name(pixel_type_name(c.type));
        SCOPED_TRACE(name);
        const auto path = dir / (name + ".bmp");
        Image image = test::make_test_image(13, 5, c.type);
        save_image(image, path, OutFormat::Bmp, {});
        const std::vector<std::uint8_t> bytes = test::read_bytes(path);
        EXPECT_EQ(le32(bytes, 14), 40u);  // information header
        EXPECT_EQ(le16(bytes, 28), c.bits);
        EXPECT_EQ(le32(bytes, 30), 0u);                   // uncompressed
        EXPECT_EQ(static_cast<int>(le32(bytes, 22)), 5);  // positive height: bottom-up
        const std::uint32_t stride = (13 * c.bits / 8 + 3) / 4 * 4;
        const std::uint32_t offset = c.bits == 8 ? 14 + 40 + 1024 : 14 + 40;
        EXPECT_EQ(le32(bytes, 10), offset);
        EXPECT_EQ(bytes.size(), offset + stride * 5);
        EXPECT_EQ(le32(bytes, 2), bytes.size());
        if (c.bits == 8) {
            EXPECT_EQ(le32(bytes, 46), 256u);
            for (unsigned i = 0; i < 256; ++i) {
                ASSERT_EQ(le32(bytes, 54 + 4 * i), i | i << 8 | i << 16) << "palette entry " << i;
            }
        }
        // ImageMagick sees a palette picture for grey and a direct-colour one otherwise.
        expected_identify += c.bits == 8 ? "BMP3 13 5 PseudoClass\n" : "BMP3 13 5 DirectClass\n";

        // What comes back is the image reduced to 8 bits, alpha composited onto white.
        Image expected =
            has_alpha(c.type)
                ? flatten_on_white(image)
                : convert_pixels(image, is_grey(c.type) ? PixelType::L8 : PixelType::Rgb8);
        backs.push_back(open_image(path));
        paths.push_back(path);
        ASSERT_EQ(backs.back().type(), PixelType::Rgb8);
        EXPECT_EQ(
            test::max_channel_difference(convert_pixels(expected, PixelType::Rgb8), backs.back()),
            0);
    }
    std::string files;
    for (const auto& path : paths) files += " " + test::shell_quote(path.string());
    const test::CommandResult identified =
        test::run_command("identify -format '%m %w %h %r\\n'" + files);
    std::string classes;  // "PseudoClass Gray" or "DirectClass sRGB": the first word counts
    for (std::size_t at = 0; at < identified.output.size();) {
        const std::size_t end = identified.output.find('\n', at);
        const std::string line = identified.output.substr(at, end - at);
        classes += line.substr(0, line.find("Class") + 5) + "\n";
        at = end == std::string::npos ? end : end + 1;
    }
    EXPECT_EQ(classes, expected_identify);
    std::vector<const Image*> decoded;
    for (const Image& image : backs) decoded.push_back(&image);
    for (double d : test::differences_from_magick(decoded, paths)) EXPECT_EQ(d, 0);
}

TEST(Bmp, RoundTripsEveryRowPadding) {
    TempDir dir;
    for (std::uint32_t width = 1; width <= 5; ++width) {
        Image image = test::make_test_image(width, 3, PixelType::Rgb8);
        const auto path = dir / ("w" + std::to_string(width) + ".bmp");
        save_image(image, path, OutFormat::Bmp, {});
        EXPECT_EQ(test::max_channel_difference(image, open_image(path)), 0) << width;
    }
}

TEST(Bmp, TransparentPixelsComeOutWhite) {
    TempDir dir;
    save_image(test::make_solid_image(3, 2, PixelType::Rgba8, {10, 200, 30, 0}), dir / "t.bmp",
               OutFormat::Bmp, {});
    Image back = open_image(dir / "t.bmp");
    test::expect_pixel(back, 2, 1, {255, 255, 255});
}

TEST(Bmp, RefusesAnEmptyImageAndLeavesNoFile) {
    TempDir dir;
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(0, 3, PixelType::Rgb8), dir / "w.bmp", OutFormat::Bmp, {});
              }),
              "无法保存为 Bmp: 图片尺寸为 0x3，宽和高至少须为 1 像素");
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(3, 0, PixelType::L8), dir / "h.bmp", OutFormat::Bmp, {});
              }),
              "无法保存为 Bmp: 图片尺寸为 3x0，宽和高至少须为 1 像素");
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

// The header holds the file's length in 32 bits: grey rows take a byte a pixel behind a
// 1,024-byte palette, RGB rows three, each padded to four bytes. Pictures that would pass it are
// refused before any encoding (too large to build one in a test).
TEST(Bmp, FileLengthLimit) {
    EXPECT_EQ(codec::bmp_file_bytes(3, 2, false), 54u + 2 * 12);
    EXPECT_EQ(codec::bmp_file_bytes(3, 2, true), 54u + 1024 + 2 * 4);
    EXPECT_LE(codec::bmp_file_bytes(65536, 65535, true), codec::kBmpMaxFileBytes);
    EXPECT_GT(codec::bmp_file_bytes(65536, 65536, true), codec::kBmpMaxFileBytes);
    EXPECT_LE(codec::bmp_file_bytes(37837, 37837, false), codec::kBmpMaxFileBytes);
    EXPECT_GT(codec::bmp_file_bytes(37838, 37838, false), codec::kBmpMaxFileBytes);
    EXPECT_EQ(codec::bmp_file_bytes(0xFFFFFFFF, 0xFFFFFFFF, false),
              std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace pixmarl
