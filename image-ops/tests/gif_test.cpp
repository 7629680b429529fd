// GIF: the writer with its palette reduction and refusals, and decoding the first frame of
// files from other writers onto the logical screen.
#include <set>
#include <tuple>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

// An RGB image with exactly `colours` distinct colours, scattered.
Image image_with_colours(std::uint32_t width, std::uint32_t height, unsigned colours) {
    // The red byte alone tells the colours apart: 37 is odd, so k * 37 modulo 256 differs for each
    // k from 0 to 255 (k = 200 gives 7400, stored as 232). `colours` is a divisor and must not be
    // 0.
    Image image(width, height, PixelType::Rgb8);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned k = (x * 7 + y * 13) % colours;
            std::uint8_t* px = image.row(y) + x * 3;
            px[0] = static_cast<std::uint8_t>(k * 37);
            px[1] = static_cast<std::uint8_t>(k * 11 + 3);
            px[2] = static_cast<std::uint8_t>(k / 2);
        }
    }
    return image;
}

// Packs red, green and blue into one integer, so (1, 2, 3) counts as 0x010203. The walk steps four
// bytes per pixel, so the image must have four 8-bit channels; alpha is left out and does not make
// colours differ.
std::size_t distinct_colours(const Image& rgba) {
    std::set<std::uint32_t> seen;
    for (std::uint32_t y = 0; y < rgba.height(); ++y) {
        const std::uint8_t* px = rgba.row(y);
        for (std::uint32_t x = 0; x < rgba.width(); ++x, px += 4) {
            seen.insert(std::uint32_t{px[0]} << 16 | px[1] << 8 | px[2]);
        }
    }
    return seen.size();
}

TEST(Gif, FewColoursAreKeptExactly) {
    TempDir dir;
    // One colour is the smallest palette, 3 is not a power of two, as the size of a GIF colour
    // table has to be, and 256 fills the largest table there is.
    for (unsigned colours : {1u, 2u, 3u, 200u, 256u}) {
        Image image = image_with_colours(50, 40, colours);
        auto path = dir / ("c" + std::to_string(colours) + ".gif");
        save_image(image, path, OutFormat::Gif, {});
        Image back = open_image(path);
        ASSERT_EQ(back.type(), PixelType::Rgba8);
        // GIF decodes to RGBA even when nothing is transparent, so the copy is brought back to the
        // source's type before comparing. It is moved from here and not used again.
        EXPECT_EQ(
            test::max_channel_difference(to_pixel_type(std::move(back), PixelType::Rgb8), image), 0)
            << colours;
        EXPECT_EQ(test::identify(path, "%m %w %h %k"), "GIF 50 40 " + std::to_string(colours));
    }
}

TEST(Gif, ManyColoursAreQuantisedAsWellAsImageMagickDoes) {
    TempDir dir;
    // A photo-like picture with thousands of colours; ImageMagick's own GIF (its quantiser
    // with dithering) is the yardstick for the root-mean-square error.
    const auto src = dir / "p.png";
    test::magick_convert("-seed 3 -size 160x120 plasma:fractal -blur 0x1 -depth 8 " +
                         test::quoted(src));
    save_image(open_image(src), dir / "ours.gif", OutFormat::Gif, {});
    test::magick_convert(test::quoted(src) + " " + test::quoted(dir / "theirs.gif"));
    auto rmse = [&](const char* name) {
        auto r = test::run_command("compare -metric RMSE " + test::quoted(src) + " " +
                                   test::quoted(dir / name) + " null:");
        // compare prints the error as an absolute value and then, in brackets, as a share of the
        // full range, such as 1310.7 (0.02). The bracketed number is read; stod stops at the
        // closing bracket.
        const auto open = r.output.find('(');
        EXPECT_NE(open, std::string::npos) << r.output;
        return std::stod(r.output.substr(open + 1));
    };
    const double ours = rmse("ours.gif");
    // The first limit allows 5 % more error than ImageMagick's file has; the second is absolute,
    // so that a poor reference cannot let a poor result through.
    EXPECT_LT(ours, rmse("theirs.gif") * 1.05);
    EXPECT_LT(ours, 0.05);
    EXPECT_LE(distinct_colours(open_image(dir / "ours.gif")), 256u);
    EXPECT_GT(distinct_colours(open_image(dir / "ours.gif")), 200u);
}

TEST(Gif, RefusesTypesItCannotTakeAndHugeSides) {
    TempDir dir;
    for (PixelType type : {PixelType::L8, PixelType::L16, PixelType::Rgb16, PixelType::Rgb32F}) {
        EXPECT_EQ(test::error_message([&] {
                      save_image(test::make_test_image(4, 4, type), dir / "x.gif", OutFormat::Gif,
                                 {});
                  }),
                  "The encoder or decoder for Gif does not support the color type `" +
                      std::string(pixel_type_name(type)) + "`");
    }
    const std::string over = " 超出该格式每边 65535 像素的上限";
    // The tuples must share one type for the list to be deduced. Adding `over` makes the first two
    // messages std::string, so the third is made one explicitly.
    for (auto [w, h, message] :
         {std::tuple{65536u, 1u, "无法保存为 Gif: 图片尺寸 65536x1" + over},
          {1u, 65536u, "无法保存为 Gif: 图片尺寸 1x65536" + over},
          {0u, 1u, std::string("无法保存为 Gif: 图片尺寸为 0x1，宽和高至少须为 1 像素")}}) {
        EXPECT_EQ(test::error_message([&] {
                      save_image(Image(w, h, PixelType::Rgb8), dir / "x.gif", OutFormat::Gif, {});
                  }),
                  message);
    }
    // Checked before the next save puts a file here: a refused save leaves nothing behind, not
    // even an empty x.gif.
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
    // Grey with alpha goes onto white first, and is written.
    save_image(test::make_test_image(4, 4, PixelType::La16), dir / "la.gif", OutFormat::Gif, {});
    EXPECT_EQ(open_image(dir / "la.gif").width(), 4u);
}

TEST(Gif, TransparencyBecomesWhite) {
    TempDir dir;
    save_image(test::make_solid_image(5, 5, PixelType::Rgba8, {0, 0, 255, 0}), dir / "t.gif",
               OutFormat::Gif, {});
    Image back = open_image(dir / "t.gif");
    // Red is the telling channel: it was 0 in the transparent blue, whereas blue is 255 in white
    // too.
    EXPECT_EQ(test::channel_at(back, 2, 2, 0), 255);
    EXPECT_EQ(test::channel_at(back, 2, 2, 2), 255);
    EXPECT_EQ(test::channel_at(back, 2, 2, 3), 255);
}

TEST(Gif, DecodesTransparencyAndInterlacing) {
    TempDir dir;
    // Both corners of the rectangle are included, so red covers columns 2 to 9 and rows 3 to 12;
    // (5, 13) lies just below it.
    const std::string draw = "-size 24x18 xc:none -fill red -draw 'rectangle 2,3 9,12' ";
    test::magick_convert(draw + test::quoted(dir / "t.gif"));
    test::magick_convert(draw + "-interlace GIF " + test::quoted(dir / "i.gif"));
    // Makes sure the second file really is interlaced; otherwise the comparison below would only
    // compare two plain files.
    EXPECT_EQ(test::identify(dir / "i.gif", "%[interlace]"), "GIF");
    Image plain = open_image(dir / "t.gif");
    Image interlaced = open_image(dir / "i.gif");
    ASSERT_EQ(plain.type(), PixelType::Rgba8);
    EXPECT_EQ(test::max_channel_difference(plain, interlaced), 0);
    EXPECT_EQ(test::channel_at(plain, 0, 0, 3), 0);
    EXPECT_EQ(test::channel_at(plain, 5, 5, 0), 255);
    EXPECT_EQ(test::channel_at(plain, 5, 5, 3), 255);
    EXPECT_EQ(test::channel_at(plain, 5, 13, 3), 0);
}

TEST(Gif, FirstFrameIsPlacedOnTheLogicalScreen) {
    TempDir dir;
    // The 10x6 frame sits at (5, 4) on a 30x20 screen and so covers columns 5 to 14 and rows 4 to
    // 9; the points checked below follow from that.
    test::magick_convert("-size 10x6 xc:lime -repage 30x20+5+4 " + test::quoted(dir / "f1.png"));
    test::magick_convert("-size 30x20 xc:blue -repage 30x20+0+0 " + test::quoted(dir / "f2.png"));
    test::magick_convert("-delay 10 " + test::quoted(dir / "f1.png") + " " +
                         test::quoted(dir / "f2.png") + " " + test::quoted(dir / "anim.gif"));
    EXPECT_EQ(test::identify(dir / "anim.gif", "%g"), "30x20+5+4");
    ProbeInfo info = probe_image(dir / "anim.gif");
    EXPECT_EQ(info.format, "gif");
    EXPECT_EQ(info.width, 30u);
    EXPECT_EQ(info.height, 20u);
    Image first = open_image(dir / "anim.gif");
    ASSERT_EQ(first.width(), 30u);
    ASSERT_EQ(first.height(), 20u);
    EXPECT_EQ(test::channel_at(first, 0, 0, 3), 0);    // outside the frame
    EXPECT_EQ(test::channel_at(first, 6, 5, 1), 255);  // inside: lime
    EXPECT_EQ(test::channel_at(first, 6, 5, 3), 255);
    EXPECT_EQ(test::channel_at(first, 16, 5, 3), 0);    // right of the frame
    EXPECT_EQ(test::channel_at(first, 14, 9, 3), 255);  // its last pixel
    EXPECT_EQ(test::channel_at(first, 14, 10, 3), 0);
}

// A logical screen without pixels (a side of 0 in the header) cannot be shown: it fails to
// open like an empty PNG or JPEG does, and the probe still reports the header's size.
TEST(Gif, EmptyLogicalScreenFailsToOpen) {
    TempDir dir;
    const auto bytes =
        encode_image(test::make_test_image(4, 3, PixelType::Rgb8), OutFormat::Gif, {});
    for (const std::size_t side : {6, 8}) {  // screen width, screen height
        auto copy = bytes;
        // The screen size follows the six bytes of signature and version as two little-endian
        // 16-bit numbers, so both bytes of one side are cleared. The frame's own 4x3 size stays as
        // written.
        copy[side] = copy[side + 1] = 0;
        const auto path = dir / ("side" + std::to_string(side) + ".gif");
        test::write_bytes(path, copy);
        EXPECT_EQ(test::error_message([&] { open_image(path); }), "图片解码失败: " + path.string());
        const ProbeInfo info = probe_image(path);
        // Only the cleared side reads as 0: the probe gives 0x3 for side 6 and 4x0 for side 8.
        EXPECT_EQ(info.width, side == 6 ? 0u : 4u);
        EXPECT_EQ(info.height, side == 8 ? 0u : 3u);
    }
}

}  // namespace
}  // namespace pixmarl
