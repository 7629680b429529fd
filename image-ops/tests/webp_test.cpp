// WebP: decoding still and animated files, probing every chunk layout, the lossy writer and its
// refusals.
#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

// The two kinds of data get different checks. Alpha must come back equal in each pixel, while
// colour is judged by its largest difference, taken where the alpha is at least 128.
TEST(WebP, RoundTripKeepsAlphaExactly) {
    TempDir dir;
    Image image = test::make_test_image(48, 32, PixelType::Rgba8);
    save_image(image, dir / "a.webp", OutFormat::WebP, 90);
    Image back = open_image(dir / "a.webp");
    ASSERT_EQ(back.type(), PixelType::Rgba8);
    // Colour is lossy; the alpha plane is compressed losslessly.
    double colour = 0;
    for (std::uint32_t y = 0; y < back.height(); ++y) {
        for (std::uint32_t x = 0; x < back.width(); ++x) {
            EXPECT_EQ(test::channel_at(back, x, y, 3), test::channel_at(image, x, y, 3));
            // Colour under nearly transparent pixels is free to change.
            if (test::channel_at(image, x, y, 3) < 128) continue;
            for (unsigned c = 0; c < 3; ++c) {
                colour = std::max(colour, std::abs(test::channel_at(back, x, y, c) -
                                                   test::channel_at(image, x, y, c)));
            }
        }
    }
    // The bound applies to the worst single channel, not the average, so one badly decoded pixel
    // is enough to fail the test.
    EXPECT_LE(colour, 40);
    // ImageMagick reads the file as a second decoder, so a mistake shared by this library's own
    // writer and reader would still be noticed.
    EXPECT_EQ(test::identify(dir / "a.webp", "%m %w %h %A"), "WEBP 48 32 True");
}

TEST(WebP, EveryPixelTypeIsWrittenAsEightBitRgba) {
    TempDir dir;
    // The second type is what decoding gives back. WebP stores 8-bit colour, so grey comes back as
    // RGB, and 16-bit and float samples lose their depth. The alpha channel decides between Rgb8
    // and Rgba8.
    const std::pair<PixelType, PixelType> cases[] = {
        {PixelType::L8, PixelType::Rgb8},       {PixelType::La8, PixelType::Rgba8},
        {PixelType::Rgb8, PixelType::Rgb8},     {PixelType::L16, PixelType::Rgb8},
        {PixelType::La16, PixelType::Rgba8},    {PixelType::Rgb16, PixelType::Rgb8},
        {PixelType::Rgba16, PixelType::Rgba8},  {PixelType::Rgb32F, PixelType::Rgb8},
        {PixelType::Rgba32F, PixelType::Rgba8},
    };
    for (const auto& [type, decoded] : cases) {
        // The type's name goes into the file name, so the cases do not write over one another
        // within the shared folder.
        auto path = dir / (std::string(pixel_type_name(type)) + ".webp");
        save_image(test::make_test_image(20, 10, type), path, OutFormat::WebP, {});
        Image back = open_image(path);
        EXPECT_EQ(back.type(), decoded) << pixel_type_name(type);
        EXPECT_EQ(back.width(), 20u);
    }
}

TEST(WebP, TransparentImageKeepsItsAlpha) {
    TempDir dir;
    save_image(test::make_solid_image(6, 6, PixelType::Rgba8, {10, 20, 30, 0}), dir / "t.webp",
               OutFormat::WebP, {});
    // Only the type and the alpha are checked, because the colour under a fully transparent pixel
    // may change in lossy coding. An image with no visible pixel must still not be flattened to
    // Rgb8.
    Image back = open_image(dir / "t.webp");
    ASSERT_EQ(back.type(), PixelType::Rgba8);
    EXPECT_EQ(test::channel_at(back, 3, 3, 3), 0);
}

// Both files hold the same image, so the difference in size can come only from the quality value
// reaching the encoder.
TEST(WebP, QualityChangesTheSize) {
    TempDir dir;
    Image image = test::make_test_image(64, 64, PixelType::Rgb8);
    save_image(image, dir / "low.webp", OutFormat::WebP, 5);
    save_image(image, dir / "high.webp", OutFormat::WebP, 95);
    EXPECT_LT(std::filesystem::file_size(dir / "low.webp"),
              std::filesystem::file_size(dir / "high.webp"));
}

TEST(WebP, RefusesSidesAbove16383AndLeavesNoFile) {
    TempDir dir;
    struct Case {
        std::uint32_t width, height;
        std::string message;
    };
    // The shared tail of the two messages about a side that is too long. A zero side has its own
    // message, which states the minimum of 1 pixel.
    const std::string over = " 超出该格式每边 16383 像素的上限";
    const std::vector<Case> cases = {
        {16384, 2, "无法保存为 WebP: 图片尺寸 16384x2" + over},
        {2, 16384, "无法保存为 WebP: 图片尺寸 2x16384" + over},
        {0, 2, "无法保存为 WebP: 图片尺寸为 0x2，宽和高至少须为 1 像素"},
        {2, 0, "无法保存为 WebP: 图片尺寸为 2x0，宽和高至少须为 1 像素"},
    };
    for (const Case& c : cases) {
        // The limit holds for each side alone, so 16384 x 2 fails although it has few pixels. Both
        // orders are tried, to catch a check that looks at one side.
        EXPECT_EQ(test::error_message([&] {
                      save_image(Image(c.width, c.height, PixelType::Rgb8), dir / "wide.webp",
                                 OutFormat::WebP, {});
                  }),
                  c.message);
    }
    // This must come before the next save, which puts a file in the folder. An empty listing rules
    // out leftover partial files as well as the target itself.
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
    // The limit itself is written.
    save_image(test::make_solid_image(16383, 2, PixelType::Rgb8, {1, 2, 3}), dir / "edge.webp",
               OutFormat::WebP, {});
    EXPECT_EQ(test::run_command("vipsheader -f width " + test::quoted(dir / "edge.webp")).output,
              "16383\n");
    // The same image is fine for JPEG.
    Image wide = test::make_solid_image(16384, 2, PixelType::Rgb8, {1, 2, 3});
    // The refusal belongs to the WebP writer and not to saving in general: the same width goes
    // through as JPEG and is read back at full size.
    save_image(wide, dir / "wide.jpg", OutFormat::Jpg, {});
    EXPECT_EQ(test::run_command("vipsheader -f width " + test::quoted(dir / "wide.jpg")).output,
              "16384\n");
    EXPECT_EQ(open_image(dir / "wide.jpg").width(), 16384u);
    // The largest side libwebp takes is written.
    save_image(test::make_solid_image(16383, 2, PixelType::Rgb8, {1, 2, 3}), dir / "max.webp",
               OutFormat::WebP, {});
    // The width is read back from the header by the library's own probe, at the largest value the
    // format allows.
    EXPECT_EQ(probe_image(dir / "max.webp").width, 16383u);
}

TEST(WebP, ProbeReadsEveryHeaderLayout) {
    TempDir dir;
    const auto src = dir / "src.png";
    save_image(test::make_test_image(37, 21, PixelType::Rgba8), src, OutFormat::Png, {});
    // Encoded by libwebp's own cwebp, one file for each way the first chunk can start.
    struct Case {
        const char* name;
        const char* args;
        PixelType type;
    };
    // The source has an alpha channel, so -noalpha is what turns the first and second files into
    // plain RGB. The decoded type must follow what the file holds, not which kind of chunk comes
    // first.
    const Case cases[] = {
        {"lossy.webp", "-noalpha", PixelType::Rgb8},                    // VP8
        {"lossless.webp", "-lossless -noalpha", PixelType::Rgb8},       // VP8L
        {"alpha.webp", "", PixelType::Rgba8},                           // VP8X, ALPH
        {"lossless-alpha.webp", "-lossless -exact", PixelType::Rgba8},  // VP8L with alpha
    };
    for (const Case& c : cases) {
        auto r = test::run_command(std::string("cwebp -quiet ") + c.args + " " + test::quoted(src) +
                                   " -o " + test::quoted(dir / c.name));
        // A fatal check, because without the encoded file the probe below would fail with a
        // misleading error.
        ASSERT_EQ(r.exit_code, 0) << r.output;
        ProbeInfo info = probe_image(dir / c.name);
        EXPECT_EQ(info.format, "webp") << c.name;
        EXPECT_EQ(info.width, 37u) << c.name;
        EXPECT_EQ(info.height, 21u) << c.name;
        Image image = open_image(dir / c.name);
        EXPECT_EQ(image.type(), c.type) << c.name;
        EXPECT_EQ(image.height(), 21u) << c.name;
    }
    // Lossless files decode exactly.
    Image exact = open_image(dir / "lossless-alpha.webp");
    // This works because the file was made with -exact. Without that option cwebp may alter the
    // colours under fully transparent pixels, and the difference would not be 0.
    EXPECT_EQ(test::max_channel_difference(exact, open_image(src)), 0);
}

TEST(WebP, AnimatedFileGivesItsFirstFrameOnTheCanvas) {
    TempDir dir;
    test::magick_convert("-size 30x20 xc:red " + test::quoted(dir / "a.png"));
    test::magick_convert("-size 30x20 xc:blue " + test::quoted(dir / "b.png"));
    test::magick_convert("-delay 10 " + test::quoted(dir / "a.png") + " " +
                         test::quoted(dir / "b.png") + " -define webp:lossless=true " +
                         test::quoted(dir / "anim.webp"));
    // identify prints one line per frame. Two lines prove that the file really is animated,
    // without which the check for the first frame would show nothing.
    EXPECT_EQ(test::run_command("identify " + test::quoted(dir / "anim.webp") + " | wc -l").output,
              "2\n");
    ProbeInfo info = probe_image(dir / "anim.webp");
    EXPECT_EQ(info.width, 30u);
    EXPECT_EQ(info.height, 20u);
    Image first = open_image(dir / "anim.webp");
    ASSERT_EQ(first.width(), 30u);
    ASSERT_EQ(first.height(), 20u);
    // The first frame is red and the second blue, so full red with no blue shows which one was
    // decoded. Lossless coding allows exact values here.
    EXPECT_EQ(test::channel_at(first, 15, 10, 0), 255);
    EXPECT_EQ(test::channel_at(first, 15, 10, 2), 0);

    // A first frame smaller than the canvas leaves the rest transparent (libwebp's webpmux
    // places frames; ImageMagick always writes whole-canvas frames).
    test::magick_convert("-size 10x6 xc:lime -define webp:lossless=true " +
                         test::quoted(dir / "s.webp"));
    test::magick_convert(test::quoted(dir / "b.png") + " " + test::quoted(dir / "b.webp"));
    // The option +100+4+4 shows the 10 × 6 frame for 100 ms at x = 4, y = 4, so it covers columns
    // 4 to 13 and rows 4 to 9. The second frame, 30 × 20, is what makes the canvas larger than the
    // first.
    auto mux = test::run_command("webpmux -frame " + test::quoted(dir / "s.webp") +
                                 " +100+4+4 -frame " + test::quoted(dir / "b.webp") + " +100 -o " +
                                 test::quoted(dir / "part.webp"));
    ASSERT_EQ(mux.exit_code, 0) << mux.output;
    Image part = open_image(dir / "part.webp");
    ASSERT_EQ(part.type(), PixelType::Rgba8);
    ASSERT_EQ(part.width(), 30u);
    // The points are chosen around that rectangle: (0, 0) lies before it, (8, 6) inside, and (16,
    // 6) to its right. The outer two must have alpha 0, with neither a background colour nor the
    // blue of the second frame.
    EXPECT_EQ(test::channel_at(part, 0, 0, 3), 0);
    EXPECT_EQ(test::channel_at(part, 8, 6, 1), 255);
    EXPECT_EQ(test::channel_at(part, 8, 6, 3), 255);
    EXPECT_EQ(test::channel_at(part, 16, 6, 3), 0);
}

}  // namespace
}  // namespace pixmarl
