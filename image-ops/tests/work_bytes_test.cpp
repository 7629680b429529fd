// Memory estimates of work on one file, from its header: the pixel type it decodes to, what an
// operation makes of it, and sums that never wrap to a small value.
#include "pixmarl/work_bytes.hpp"

#include <gtest/gtest.h>

#include "exif_data.hpp"
#include "pixmarl/files_ahead.hpp"
#include "pixmarl/format.hpp"
#include "test_support.hpp"
#include "util/file_reads.hpp"

namespace pixmarl {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// A classic little-endian TIFF header claiming `width` × `height` 8-bit RGB, with three bytes
// of data: probing reads only the header.
void write_tiff_header(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    test::ByteBuilder b;
    b.text("II").u16le(42).u32le(8);
    const std::uint32_t data = 8 + 2 + 8 * 12 + 4;
    b.u16le(8);
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t value) {
        b.u16le(tag).u16le(type).u32le(1);
        if (type == 3) {
            b.u16le(value).u16le(0);
        } else {
            b.u32le(value);
        }
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 2);
    entry(273, 4, data);
    entry(277, 3, 3);
    entry(279, 4, 3);
    b.u32le(0);
    b.fill(3, 0x80);
    test::write_bytes(path, b.data());
}

// A header claiming more pixels than 64 bits can count in bytes gives the largest estimate for
// every operation: such a file goes alone, never with a budget it seems to leave whole.
TEST(WorkBytes, AnAbsurdHeaderNeverWrapsToASmallEstimate) {
    TempDir dir;
    const fs::path tiff = dir / "absurd.tiff";
    write_tiff_header(tiff, 1u << 31, 1u << 30);
    const SourceShape shape = source_shape(tiff);
    ASSERT_EQ(shape.width, 1u << 31);
    ASSERT_EQ(shape.height, 1u << 30);
    // Some of these fail at once in the operation itself; none may look cheap here.
    const std::uint64_t budget = files_ahead_budget();
    const ResizeSpec force{ResizeMode::Force, 1u << 31, 1u << 31};
    EXPECT_GT(convert_work_bytes(shape, ConvertParams{OutFormat::Png, {}, {}}), budget);
    EXPECT_GT(convert_work_bytes(shape, ConvertParams{OutFormat::WebP, 80, force}), budget);
    EXPECT_GT(rotate_work_bytes(shape), budget);
    EXPECT_GT(split_work_bytes(shape, true, 3), budget);
    EXPECT_GT(grid_cut_work_bytes(shape), budget);
    EXPECT_GT(watermark_work_bytes(shape, TextWatermark{"x", "fff", {}, 1, 0, WatermarkPos::BR},
                                   std::nullopt, std::nullopt),
              budget);
    EXPECT_GT(batch_image_work_bytes(shape, BatchParams{}, std::nullopt), budget);
    EXPECT_GT(pdf_page_work_bytes(shape), budget);
}

// The pixel type is read from the header where it varies: 16-bit and transparent PNGs, 16-bit
// TIFFs; and a progressive JPEG is told from a baseline one.
TEST(WorkBytes, TheDecodedPixelTypeComesFromTheHeader) {
    TempDir dir;
    struct Case {
        const char* name;
        PixelType saved;
        OutFormat format;
        PixelType decoded;
    };
    for (const Case& c :
         {Case{"rgba16.png", PixelType::Rgba16, OutFormat::Png, PixelType::Rgba16},
          Case{"rgb16.png", PixelType::Rgb16, OutFormat::Png, PixelType::Rgb16},
          Case{"grey.png", PixelType::L8, OutFormat::Png, PixelType::L8},
          Case{"rgb.png", PixelType::Rgb8, OutFormat::Png, PixelType::Rgb8},
          Case{"rgb16.tiff", PixelType::Rgb16, OutFormat::Tiff, PixelType::Rgb16},
          Case{"rgba8.tiff", PixelType::Rgba8, OutFormat::Tiff, PixelType::Rgba8}}) {
        save_image(test::make_test_image(20, 10, c.saved), dir / c.name, c.format, {});
        EXPECT_EQ(source_shape(dir / c.name).pixels, c.decoded) << c.name;
        EXPECT_EQ(open_image(dir / c.name).type(), c.decoded) << c.name;
    }
    // Palette PNGs with a transparent entry decode to RGBA, found in a tRNS chunk.
    test::magick_convert("-size 20x10 xc:red -fill '#00ff0080' -draw 'point 1,1' PNG8:" +
                         test::quoted(dir / "palette.png"));
    EXPECT_EQ(source_shape(dir / "palette.png").pixels, open_image(dir / "palette.png").type());

    save_image(test::make_test_image(64, 48, PixelType::Rgb8), dir / "baseline.jpg", OutFormat::Jpg,
               90);
    test::magick_convert(test::quoted(dir / "baseline.jpg") + " -interlace JPEG " +
                         test::quoted(dir / "progressive.jpg"));
    EXPECT_FALSE(source_shape(dir / "baseline.jpg").progressive);
    EXPECT_TRUE(source_shape(dir / "progressive.jpg").progressive);
}

// What an operation makes counts: enlarging 64×64 to 9000×9000 holds the 243 MB target, and
// 16-bit pixels count twice what 8-bit ones do.
TEST(WorkBytes, WhatTheOperationMakesCounts) {
    TempDir dir;
    save_image(test::make_test_image(64, 64, PixelType::Rgb8), dir / "small.jpg", OutFormat::Jpg,
               90);
    const SourceShape small = source_shape(dir / "small.jpg");
    const ResizeSpec force{ResizeMode::Force, 9000, 9000};
    EXPECT_GE(resize_work_bytes(small, force), 9000ull * 9000 * 3);
    EXPECT_GE(convert_work_bytes(small, ConvertParams{OutFormat::Png, {}, force}),
              9000ull * 9000 * 3);
    EXPECT_LT(convert_work_bytes(small, ConvertParams{OutFormat::Png, {}, {}}), 1u << 20);

    save_image(test::make_test_image(300, 200, PixelType::Rgb16), dir / "deep.png", OutFormat::Png,
               {});
    save_image(test::make_test_image(300, 200, PixelType::Rgb8), dir / "flat.png", OutFormat::Png,
               {});
    EXPECT_GE(flip_work_bytes(source_shape(dir / "deep.png")),
              2 * flip_work_bytes(source_shape(dir / "flat.png")));
}

// Every operation reads its source whole once; a file too large to hold counts as the largest,
// so that it is never made ahead.
TEST(WorkBytes, ReadingTheSourceHoldsItsWholeFile) {
    TempDir dir;
    save_image(test::make_test_image(300, 200, PixelType::Rgb8), dir / "flat.png", OutFormat::Png,
               {});
    std::vector<std::uint8_t> bytes = test::read_bytes(dir / "flat.png");
    bytes.resize(bytes.size() + (64u << 20));
    test::write_bytes(dir / "tail.png", bytes);
    EXPECT_GE(reading_bytes(source_shape(dir / "tail.png")), 64u << 20);
    fs::resize_file(dir / "tail.png", io::ReadRecord::kWholeReadLimit + 1);
    EXPECT_EQ(reading_bytes(source_shape(dir / "tail.png")), ~std::uint64_t{0});
}

// A picture stored sideways is turned into a copy: both are held at once.
TEST(WorkBytes, APictureStoredSidewaysCountsItsTurnedCopy) {
    TempDir dir;
    auto with_orientation = [&](int orientation) {
        const fs::path path = dir / ("o" + std::to_string(orientation) + ".jpg");
        save_image(test::make_test_image(400, 300, PixelType::Rgb8), path, OutFormat::Jpg, 90);
        test::exiftool_write(path, "-Orientation#=" + std::to_string(orientation));
        return source_shape(path);
    };
    const SourceShape upright = with_orientation(1);
    const SourceShape turned = with_orientation(6);
    EXPECT_FALSE(upright.turned);
    EXPECT_TRUE(turned.turned);
    const std::uint64_t decoded = 400ull * 300 * 3;
    EXPECT_LT(flip_work_bytes(upright), 2 * decoded);
    EXPECT_GE(flip_work_bytes(turned), 2 * decoded);
    EXPECT_GE(exif_strip_work_bytes(turned), 2 * decoded);
}

}  // namespace
}  // namespace pixmarl
