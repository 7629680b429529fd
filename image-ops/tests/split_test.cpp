/*
 * Exercises cutting an image into strips or a three-by-three grid, and joining several images into
 * one long picture. A typical test makes its own TempDir, writes sources there with write_image or
 * as raw bytes, calls split_image, grid_cut or stitch_images, and then reads names, sizes and
 * pixels back through test::identify and open_image. Error cases compare the exact message and,
 * where a separate output folder is used, check that it stayed empty. The last test also needs a
 * source to change while it is being stitched: CloseWatch follows the reads of that file from a
 * second thread, and write_solid_rgba16_png supplies sources big enough to be read more than once.
 */
#include "pixmarl/split.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>

#include "exif_data.hpp"
#include "pool_threads.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Passes no quality, and hands the path back so that a source can be written and named in one
// expression.
fs::path write_image(const fs::path& path, const Image& image, OutFormat format) {
    save_image(image, path, format, std::nullopt);
    return path;
}

// Keeps the order in which the strips were returned, so a comparison checks the sequence as well
// as the sizes. The heights stay text because that is what test::identify answers.
std::vector<std::string> heights_of(const std::vector<OutputFile>& files) {
    std::vector<std::string> heights;
    for (const OutputFile& f : files) heights.push_back(test::identify(f.path, "%h"));
    return heights;
}

// The strip height is the image height divided by the count, rounded up, and only the last strip
// may be shorter. So the count is an upper bound: 10 rows into 4 give 3, 3, 3, 1, while 10 rows
// into 6 give a height of 2 and just five strips.
TEST(SplitImage, StripsByCount) {
    struct Case {
        std::uint32_t height, value;
        std::vector<std::string> heights;
    };
    const Case cases[] = {
        {10, 6, {"2", "2", "2", "2", "2"}},  // t = 2: the loop ends at row 10
        {10, 4, {"3", "3", "3", "1"}},
        {5, 10, {"1", "1", "1", "1", "1"}},
        {1, 2, {"1"}},
        {9, 0, {"5", "4"}},  // 0, 1 and 2 all mean 2
        {9, 1, {"5", "4"}},
        {9, 2, {"5", "4"}},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case: leftover strips of the case before would push the new ones
        // to other names and break the name check below.
        TempDir dir;
        const fs::path src = write_image(
            dir / "long.png", test::make_test_image(3, c.height, PixelType::Rgb8), OutFormat::Png);
        const auto files = split_image(src, dir.path(), true, c.value, std::nullopt);
        EXPECT_EQ(heights_of(files), c.heights) << c.height << " into " << c.value;
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, "long-" + std::to_string(i + 1) + ".png");
            EXPECT_FALSE(files[i].note);
        }
    }
}

// The limit acts differently in the two modes. A count above 100 is lowered to 100, so 1600 rows
// asked for in 150 strips come out as 100 strips of 16. A strip height is kept as asked, and the
// call fails when it yields too many: 1616 / 16 = 101.
TEST(SplitImage, AtMostOneHundredStrips) {
    TempDir dir;
    const fs::path src =
        write_image(dir / "s.png", test::make_test_image(1, 1600, PixelType::L8), OutFormat::Png);
    EXPECT_EQ(split_image(src, dir.path(), true, 150, std::nullopt).size(), 100u);
    EXPECT_EQ(split_image(src, dir.path(), false, 16, std::nullopt).size(), 100u);
    const fs::path taller =
        write_image(dir / "t.png", test::make_test_image(1, 1616, PixelType::L8), OutFormat::Png);
    EXPECT_EQ(
        test::error_message([&] { split_image(taller, dir.path(), false, 16, std::nullopt); }),
        "分割出 101 片，超过 100 片上限");
}

// The last strip takes what is left: 40 rows at 16 give 16, 16 and 8. A strip height beyond the
// image gives a single strip of the full 40 rows.
TEST(SplitImage, StripsByHeight) {
    TempDir dir;
    const fs::path src =
        write_image(dir / "h.png", test::make_test_image(4, 40, PixelType::Rgb8), OutFormat::Png);
    // Below 16 rows the strip height is raised to 16.
    EXPECT_EQ(heights_of(split_image(src, dir.path(), false, 10, std::nullopt)),
              (std::vector<std::string>{"16", "16", "8"}));
    EXPECT_EQ(heights_of(split_image(src, dir.path(), false, 100, std::nullopt)),
              (std::vector<std::string>{"40"}));
}

TEST(SplitImage, StripsAreEightBitRgbaInTheProbedFormat) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "deep.png", test::make_test_image(6, 20, PixelType::Rgb16), OutFormat::Png);
    // Occupies the first strip's name. That strip then moves on to "deep-1-2.png", while the
    // second keeps its plain name, so a clash is settled for each file by itself.
    test::write_text(dir / "deep-1.png", "taken");
    const auto files = split_image(src, dir.path(), true, 2, std::nullopt);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "deep-1-2.png");
    EXPECT_EQ(files[1].name, "deep-2.png");
    EXPECT_EQ(test::identify(files[0].path, "%m %wx%h %z %[channels] %[opaque]"),
              "PNG 6x10 8 srgba true");
    // A JPEG source gives JPEG strips at quality 92 unless one is given.
    const fs::path jpg = dir / "photo.jpeg";
    // The source ends in ".jpeg" but its strips are expected to end in ".jpg": the extension
    // follows the format found in the file, not the spelling of the source name.
    save_image(test::make_test_image(8, 8, PixelType::Rgb8), jpg, OutFormat::Jpg, std::nullopt);
    const auto strips = split_image(jpg, dir.path(), true, 2, std::nullopt);
    EXPECT_EQ(strips[0].name, "photo-1.jpg");
    EXPECT_EQ(test::identify(strips[0].path, "%m %Q"), "JPEG 92");
    EXPECT_EQ(test::identify(split_image(jpg, dir.path(), true, 2, 60)[1].path, "%Q"), "60");
}

// Both functions decode before they look at sizes, so a broken file is reported as undecodable
// even though the strip height of 1 passed here is below the minimum.
TEST(SplitImage, DecodingFailsBeforeTheChecks) {
    TempDir dir;
    test::write_text(dir / "bad.png", "garbage");
    EXPECT_EQ(test::error_message([&] { split_image(dir / "bad.png", dir.path(), false, 1, {}); }),
              "图片解码失败: " + (dir / "bad.png").string());
    EXPECT_EQ(test::error_message([&] { grid_cut(dir / "bad.png", dir.path(), {}); }),
              "图片解码失败: " + (dir / "bad.png").string());
}

// Cell sides are the image sides divided by 3, rounded down, and the last column and row take the
// remainder: a width of 10 gives 3, 3, 4 and a height of 11 gives 3, 3, 5. Names carry the row
// digit first, then the column digit, both counted from 1.
TEST(GridCut, NineCellsRowByRow) {
    TempDir dir;
    const Image image = test::make_test_image(10, 11, PixelType::Rgba8);
    const fs::path src = write_image(dir / "photo.png", image, OutFormat::Png);
    const auto files = grid_cut(src, dir.path(), std::nullopt);
    ASSERT_EQ(files.size(), 9u);
    const char* names[] = {"11", "12", "13", "21", "22", "23", "31", "32", "33"};
    const char* sizes[] = {"3x3", "3x3", "4x3", "3x3", "3x3", "4x3", "3x5", "3x5", "4x5"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(files[i].name, std::string("photo-") + names[i] + ".png");
        EXPECT_EQ(test::identify(files[i].path, "%wx%h"), sizes[i]);
    }
    // The last cell starts at (6, 6).
    const Image last = open_image(files[8].path);
    for (unsigned c = 0; c < 4; ++c) {
        EXPECT_EQ(test::channel_at(last, 0, 0, c), test::channel_at(image, 6, 6, c));
    }
}

// Three pixels a side is the least that leaves every cell one pixel. Both 2×9 and 9×2 are tried,
// since either side alone must be enough to refuse the image.
TEST(GridCut, SmallestAndTooSmallImages) {
    TempDir dir;
    const fs::path tiny =
        write_image(dir / "t.png", test::make_test_image(3, 3, PixelType::L8), OutFormat::Png);
    for (const OutputFile& f : grid_cut(tiny, dir.path(), std::nullopt)) {
        EXPECT_EQ(test::identify(f.path, "%wx%h"), "1x1");
    }
    for (auto [w, h] : {std::pair{2u, 9u}, std::pair{9u, 2u}}) {
        const fs::path small =
            write_image(dir / "s.png", test::make_test_image(w, h, PixelType::L8), OutFormat::Png);
        EXPECT_EQ(test::error_message([&] { grid_cut(small, dir.path(), std::nullopt); }),
                  "图片太小，无法九宫格切图");
        // The next pair is written to the same path, so the old file makes room first.
        fs::remove(small);
    }
}

TEST(SplitAndGridCut, ASourceThatIsNoOutputFormatFailsAfterDecoding) {
    TempDir dir;
    // PGM decodes, but its probed name "img" is no output format.
    test::write_text(dir / "grey.pgm", "P5 3 4 255\n" + std::string(12, '\x40'));
    // The results go to a folder of their own, as the sources already lie in the parent. Whatever
    // is found in it at the end was left behind by a failed call.
    const fs::path out = dir / "out";
    fs::create_directory(out);
    EXPECT_EQ(test::error_message([&] { split_image(dir / "grey.pgm", out, true, 2, {}); }),
              "不支持的图片格式: img");
    EXPECT_EQ(test::error_message([&] { grid_cut(dir / "grey.pgm", out, {}); }),
              "不支持的图片格式: img");
    // The size checks come first.
    EXPECT_EQ(test::error_message([&] { split_image(dir / "grey.pgm", out, false, 0, {}); }),
              "不支持的图片格式: img");
    test::write_text(dir / "tiny.pgm", "P5 2 4 255\n" + std::string(8, '\x40'));
    EXPECT_EQ(test::error_message([&] { grid_cut(dir / "tiny.pgm", out, {}); }),
              "图片太小，无法九宫格切图");
    EXPECT_TRUE(test::list_folder(out).empty());
}

// 30 × 21 divides evenly, so all nine cells are 10×7. The default quality of 92 applies to cells
// just as it does to strips.
TEST(GridCut, AJpegGivesNineJpegCellsInOrder) {
    TempDir dir;
    const fs::path src = write_image(
        dir / "photo.jpg", test::make_test_image(30, 21, PixelType::Rgb8), OutFormat::Jpg);
    const auto files = grid_cut(src, dir.path(), std::nullopt);
    std::vector<std::string> names;
    for (const OutputFile& f : files) {
        names.push_back(f.name);
        EXPECT_EQ(test::identify(f.path, "%m %wx%h %Q"), "JPEG 10x7 92") << f.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"photo-11.jpg", "photo-12.jpg", "photo-13.jpg",
                                               "photo-21.jpg", "photo-22.jpg", "photo-23.jpg",
                                               "photo-31.jpg", "photo-32.jpg", "photo-33.jpg"}));
}

// Each image is scaled to the smallest width (or height, when horizontal) among the sources, and
// its other side is rounded separately. The canvas length is the sum of those rounded sides, as in
// 20 + 15 + 15 = 50.
TEST(StitchImages, GeometryTable) {
    struct Case {
        bool horizontal;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        std::string canvas;
        std::vector<std::uint32_t> starts;  // where each image begins along the stitch
    };
    const Case cases[] = {
        // 90×45 → 30×15; 61×31 → 30×15 (15.25 rounds down).
        {false, {{30, 20}, {90, 45}, {61, 31}}, "30x50", {0, 20, 35}},
        // 7×100 → 3×43 (42.86 rounds up); an image already at the common side stays.
        {false, {{7, 100}, {3, 1}}, "3x44", {0, 43}},
        // 200×1 → 100×0.5, rounded away from zero to 1.
        {false, {{200, 1}, {100, 1}}, "100x2", {0, 1}},
        // 30×40 → 15×20.
        {true, {{10, 20}, {30, 40}, {5, 20}}, "30x20", {0, 10, 25}},
        // 5×3 → 3.33×2 → 3×2.
        {true, {{3, 2}, {5, 3}}, "6x2", {0, 3}},
    };
    // One colour for each position, so a case can hold at most three images. Solid colours survive
    // scaling unchanged, which lets the pixels be compared exactly.
    const double colours[][3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}};
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const auto [w, h] = c.sizes[i];
            const double* rgb = colours[i];
            paths.push_back(
                write_image(dir / ("s" + std::to_string(i) + ".png"),
                            test::make_solid_image(w, h, PixelType::Rgb8, {rgb[0], rgb[1], rgb[2]}),
                            OutFormat::Png));
        }
        OutputFile out = stitch_images(paths, dir.path(), c.horizontal, std::nullopt);
        EXPECT_EQ(test::identify(out.path, "%wx%h"), c.canvas);
        const Image stitched = open_image(out.path);
        // Looks at the first row or column of each image. Were an image placed too late, the
        // colour of the one before it would still show there.
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const std::uint32_t x = c.horizontal ? c.starts[i] : 0;
            const std::uint32_t y = c.horizontal ? 0 : c.starts[i];
            for (unsigned ch = 0; ch < 3; ++ch) {
                EXPECT_EQ(test::channel_at(stitched, x, y, ch), colours[i][ch])
                    << c.canvas << " image " << i;
            }
        }
    }
}

// BMP, TIFF and GIF are kept when the sources agree on one of them; a mixture such as BMP with PNG
// becomes PNG.
TEST(StitchImages, BmpTiffAndGifSourcesKeepTheirFormat) {
    TempDir dir;
    const Image image = test::make_test_image(8, 6, PixelType::Rgb8);
    const fs::path bmp = write_image(dir / "a.bmp", image, OutFormat::Bmp);
    const fs::path tiff = write_image(dir / "b.tiff", image, OutFormat::Tiff);
    const fs::path png = write_image(dir / "c.png", image, OutFormat::Png);
    EXPECT_EQ(stitch_images({bmp, bmp}, dir.path(), false, {}).name, "拼接长图.bmp");
    EXPECT_EQ(stitch_images({tiff, tiff}, dir.path(), false, {}).name, "拼接长图.tiff");
    EXPECT_EQ(test::identify(stitch_images({bmp, png}, dir.path(), false, {}).path, "%m"), "PNG");
    // A source that is no output format drops out of the choice but is stitched.
    test::write_text(dir / "d.pgm", "P5 8 2 255\n" + std::string(16, '\x80'));
    // Both sources are 8 wide, so nothing is scaled and the heights add up: 6 + 2 = 8. The height
    // of 8 proves that the PGM is in the picture although it had no say in the format.
    OutputFile with_pgm = stitch_images({bmp, dir / "d.pgm"}, dir.path(), false, {});
    EXPECT_EQ(test::identify(with_pgm.path, "%m %wx%h"), "BMP3 8x8");

    // A GIF with a transparent half: the stitched GIF is white there.
    test::magick_convert("-size 2x4 xc:none xc:red +append " +
                         test::shell_quote("gif:" + (dir / "clear.gif").string()));
    OutputFile gif = stitch_images({dir / "clear.gif", dir / "clear.gif"}, dir.path(), false, {});
    EXPECT_EQ(gif.name, "拼接长图.gif");
    const Image stitched = open_image(gif.path);
    ASSERT_EQ(stitched.width(), 4u);
    ASSERT_EQ(stitched.height(), 8u);
    // One row from each copy: row 0 lies in the first, row 5 in the second. The green channel
    // tells white from red, as both have full red.
    for (std::uint32_t y : {0u, 5u}) {
        const Image rgb = convert_pixels(stitched, PixelType::Rgb8);
        EXPECT_EQ(test::channel_at(rgb, 0, y, 1), 255) << y;  // was transparent: white
        EXPECT_EQ(test::channel_at(rgb, 3, y, 1), 0) << y;    // red stays red
        EXPECT_EQ(test::channel_at(rgb, 3, y, 0), 255) << y;
    }
}

// The file doesn't exist, so any attempt to read it would give the decoding message instead. The
// numbers lie just outside the permitted 2 to 20, plus the empty list.
TEST(StitchImages, CountIsCheckedBeforeReading) {
    TempDir dir;
    for (std::size_t n : {0u, 1u, 21u}) {
        std::vector<fs::path> paths(n, dir / "missing.png");
        EXPECT_EQ(
            test::error_message([&] { stitch_images(paths, dir.path(), false, std::nullopt); }),
            "拼接需要 2~20 张图片，收到 " + std::to_string(n) + " 张");
    }
}

// The smallest width is 40, so the 80×30 image shrinks to 40×15 and the total is 10 + 15 + 10 = 35
// rows. A 16-bit grey source among 8-bit colour ones still leads to 8-bit output with colour and
// alpha.
TEST(StitchImages, TopToBottomAtTheSmallestWidth) {
    TempDir dir;
    const Image a = test::make_test_image(40, 10, PixelType::Rgb8);
    const fs::path pa = write_image(dir / "a.png", a, OutFormat::Png);
    const fs::path pb =
        write_image(dir / "b.png", test::make_test_image(80, 30, PixelType::L16), OutFormat::Png);
    OutputFile out = stitch_images({pa, pb, pa}, dir.path(), false, std::nullopt);
    EXPECT_EQ(out.name, "拼接长图.png");
    EXPECT_FALSE(out.note);
    EXPECT_EQ(test::identify(out.path, "%m %wx%h %z %[channels]"), "PNG 40x35 8 srgba");
    const Image stitched = open_image(out.path);
    // The first image lands unchanged; the third starts at row 10 + 15.
    for (std::uint32_t x : {0u, 17u, 39u}) {
        for (unsigned c = 0; c < 3; ++c) {
            EXPECT_EQ(test::channel_at(stitched, x, 3, c), test::channel_at(a, x, 3, c));
            EXPECT_EQ(test::channel_at(stitched, x, 25 + 3, c), test::channel_at(a, x, 3, c));
        }
        EXPECT_EQ(test::channel_at(stitched, x, 3, 3), 255);
    }
    // The name is taken now: the next result counts on.
    EXPECT_EQ(stitch_images({pa, pb}, dir.path(), false, std::nullopt).name, "拼接长图-2.png");
}

TEST(StitchImages, LeftToRightAtTheSmallestHeight) {
    TempDir dir;
    const fs::path pa =
        write_image(dir / "a.png", test::make_test_image(50, 100, PixelType::Rgb8), OutFormat::Png);
    const fs::path pb = write_image(dir / "b.png", test::make_test_image(101, 200, PixelType::Rgb8),
                                    OutFormat::Png);
    // 101 × 100 / 200 = 50.5, rounded away from zero.
    OutputFile out = stitch_images({pa, pb}, dir.path(), true, std::nullopt);
    EXPECT_EQ(test::identify(out.path, "%wx%h"), "101x100");
}

TEST(StitchImages, TransparencyOfTheSourcesRemains) {
    TempDir dir;
    Image a = test::make_solid_image(4, 2, PixelType::Rgba8, {10, 20, 30, 0});
    Image b = test::make_solid_image(4, 2, PixelType::Rgba8, {200, 100, 50, 128});
    const fs::path pa = write_image(dir / "a.png", a, OutFormat::Png);
    const fs::path pb = write_image(dir / "b.png", b, OutFormat::Png);
    const Image stitched = open_image(stitch_images({pa, pb}, dir.path(), false, {}).path);
    // A fully transparent pixel loses its colour: 10, 20, 30 with alpha 0 comes back as four
    // zeros. The half-transparent one keeps both colour and alpha.
    const double top[] = {0, 0, 0, 0};
    const double bottom[] = {200, 100, 50, 128};
    for (unsigned c = 0; c < 4; ++c) {
        EXPECT_EQ(test::channel_at(stitched, 1, 0, c), top[c]);
        // Row 3 is the second row of the lower image, which starts at row 2.
        EXPECT_EQ(test::channel_at(stitched, 1, 3, c), bottom[c]);
    }
}

// Unlike BMP, TIFF and GIF, two JPEG or two WebP sources don't keep their format but give PNG.
// Passing a quality doesn't change that choice.
TEST(StitchImages, OutputFormatFromTheSources) {
    TempDir dir;
    const Image image = test::make_test_image(8, 6, PixelType::Rgb8);
    const fs::path png = write_image(dir / "a.png", image, OutFormat::Png);
    const fs::path jpg = write_image(dir / "b.jpg", image, OutFormat::Jpg);
    const fs::path webp = write_image(dir / "c.webp", image, OutFormat::WebP);
    EXPECT_EQ(test::identify(stitch_images({jpg, png}, dir.path(), false, 50).path, "%m"), "PNG");
    EXPECT_EQ(test::identify(stitch_images({jpg, jpg}, dir.path(), false, 50).path, "%m"), "PNG");
    EXPECT_EQ(test::identify(stitch_images({webp, webp}, dir.path(), true, {}).path, "%m"), "PNG");
}

// The broken file stands last, so the failure comes with two good sources ahead of it. Even then
// the output folder must hold no partial result.
TEST(StitchImages, AnUndecodableSourceFailsAndNothingIsWritten) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    const fs::path good =
        write_image(dir / "a.png", test::make_test_image(8, 6, PixelType::Rgb8), OutFormat::Png);
    test::write_text(dir / "c.png", "broken");
    EXPECT_EQ(test::error_message([&] {
                  stitch_images({good, good, dir / "c.png"}, out, false, {});
              }),
              "图片解码失败: " + (dir / "c.png").string());
    EXPECT_TRUE(test::list_folder(out).empty());
}

// A PNG of `width` × `height` 16-bit RGBA pixels all of one colour, written quickly: its rows
// deflated as they come, at the fastest level.
fs::path write_solid_rgba16_png(const fs::path& path, std::uint32_t width, std::uint32_t height,
                                std::uint16_t red, std::uint16_t green) {
    // PNG stores its integers with the highest byte first, whatever the machine's own order.
    auto be32 = [](std::uint32_t v) {
        return test::Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                           std::uint8_t(v)};
    };
    // One row serves for the whole image, since all rows are equal. The bytes start at zero, so
    // blue, at px[4] and px[5], needs no assignment; alpha is set to its maximum.
    test::Bytes row(1 + std::size_t{width} * 8, 0);  // filter byte 0, then the pixels
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* px = row.data() + 1 + std::size_t{x} * 8;
        px[0] = std::uint8_t(red >> 8), px[1] = std::uint8_t(red);
        px[2] = std::uint8_t(green >> 8), px[3] = std::uint8_t(green);
        px[6] = 0xFF, px[7] = 0xFF;
    }
    // Zeroing the structure also clears its allocator fields, which makes zlib use its own default
    // allocation.
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    test::Bytes data;
    std::vector<std::uint8_t> out(1 << 20);
    // Runs one turn more than there are rows. That extra turn feeds no input and passes Z_FINISH,
    // which writes out what zlib still holds and ends the stream; without it the image data would
    // be cut short.
    for (std::uint32_t y = 0; y <= height; ++y) {
        z.next_in = row.data();
        z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
            // A completely filled buffer may mean that more output is waiting, so deflate is
            // called again until it leaves some room. Only the part actually written is appended.
            data.insert(data.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // After the two sides come bit depth 16, colour type 6 (RGBA), and zeros for compression,
    // filter method and no interlacing.
    test::Bytes header = test::concat({be32(width), be32(height), {16, 6, 0, 0, 0}});
    test::write_bytes(path, test::concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                                          test::png_chunk("IHDR", header),
                                          test::png_chunk("IDAT", data),
                                          test::png_chunk("IEND", {})}));
    return path;
}

// Calls `at(n)` after each of the first closes of `file` (opened for reading), in a thread of its
// own, until `at` answers true or `stop` is set.
class CloseWatch {
  public:
    // The watch is in place before the constructor returns, so closes that follow are queued even
    // if the thread hasn't started running. `at` is called on that thread, not on the one that
    // made the object.
    CloseWatch(const fs::path& file, std::function<bool(int)> at)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_CLOSE_NOWRITE), 0);
        thread_ = std::thread([this, at = std::move(at)] {
            for (int closes = 0; !stop_;) {
                pollfd p{fd_, POLLIN, 0};
                // The wait is limited to 20 ms so that stop_ is looked at again even when the file
                // is left alone; an endless wait would hang the destructor's join.
                if (::poll(&p, 1, 20) <= 0) continue;
                alignas(inotify_event) char buffer[4096];
                const ssize_t n = ::read(fd_, buffer, sizeof buffer);
                // One read may deliver several events, each a fixed header followed by `len` bytes
                // of name, so the step varies. A failed read gives -1 and the loop is skipped.
                for (ssize_t at_byte = 0; at_byte < n;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at_byte);
                    at_byte += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if ((event->mask & IN_CLOSE_NOWRITE) != 0 && at(++closes)) return;
                }
            }
        });
    }
    // The order matters: the thread has to end before the descriptor it polls is closed. The join
    // also makes everything `at` wrote visible to the destroying thread.
    ~CloseWatch() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_;
    // Set by the destroying thread and read by the watching one, hence atomic.
    std::atomic<bool> stop_{false};
    // Started in the constructor body, once fd_ and stop_ are initialised, because the thread uses
    // both at once.
    std::thread thread_;
};

// A source too large to keep decoded is decoded again when it is drawn; if its file has been
// replaced in between, the stitch starts over and draws the new file, never the new picture
// squeezed into the place measured for the old one.
TEST(StitchImages, ASourceReplacedBeforeItIsDrawnAgainStartsTheStitchOver) {
    TempDir dir;
    const test::PoolThreads one(1);  // one file after the other: the same reads every time
    const fs::path a =
        write_image(dir / "a.png", test::make_test_image(60, 40, PixelType::Rgb8), OutFormat::Png);
    // 16-bit RGBA of 8000 × 4200: beyond what is kept decoded.
    const fs::path big = write_solid_rgba16_png(dir / "big.png", 8000, 4200, 60000, 0);
    const fs::path square = write_solid_rgba16_png(dir / "square.png", 8000, 8000, 0, 60000);
    const std::vector<fs::path> paths = {a, big, a};

    // How often the big file is opened and closed by a stitch: the last is its drawing.
    int closes = 0;
    {
        // `closes` is written on the watcher's thread and read only after the block has ended,
        // when the destructor has joined that thread.
        const CloseWatch watch(big, [&](int n) {
            closes = n;
            return false;
        });
        fs::create_directory(dir / "dry");
        stitch_images(paths, dir / "dry", false, std::nullopt);
        // Gives the watcher time to collect the last events; the destructor stops it without
        // draining the queue, and a missed close would make the count too low.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The swap below hangs on the close before the last one, so there must be at least one read
    // ahead of the drawing.
    ASSERT_GE(closes, 2);

    fs::create_directory(dir / "out");
    OutputFile out;
    {
        const CloseWatch watch(big, [&](int n) {
            // Waits for the last read before the drawing. With 3 closes counted in the dry run,
            // the swap happens at n = 2, and the third opening finds the new file.
            if (n < closes - 1) return false;
            // The copy goes to another name first, as renaming swaps the file in one step: a
            // reader sees either the whole old file or the whole new one. Answering true then ends
            // the watch.
            fs::copy_file(square, dir / "next.png");
            fs::rename(dir / "next.png", big);
            return true;
        });
        out = stitch_images(paths, dir / "out", false, std::nullopt);
    }
    // The replaced file, whole: 60 × 60 green between the two 60 × 40 pictures.
    const Image stitched = open_image(out.path);
    // The old 8000×4200 file would take 31.5 rows at width 60, the new 8000×8000 one takes 60. So
    // 40 + 60 + 40 = 140 rows show that the place was measured again.
    ASSERT_EQ(stitched.width(), 60u);
    ASSERT_EQ(stitched.height(), 140u);
    // Rows near both edges and in the middle of the new picture, which covers rows 40 to 99. Its
    // green of 60000 becomes about 233 in 8 bits (60000 / 257), and red near 0 rules out the old
    // file.
    for (std::uint32_t y : {41u, 70u, 98u}) {
        EXPECT_NEAR(test::channel_at(stitched, 30, y, 0), 0, 1) << y;
        EXPECT_NEAR(test::channel_at(stitched, 30, y, 1), 233, 1) << y;
    }
}

}  // namespace
}  // namespace pixmarl
