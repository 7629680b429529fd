// TIFF: the writer for every type it takes, the refusals, and decoding the layouts that other
// writers produce, each compared with ImageMagick's own reading of the same file.
#include <gmock/gmock.h>

#include "exif_data.hpp"
#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

// Eight pixel types are written and read back with a tolerance of zero. La8 and La16 are missing
// from the list because the writer refuses them, which has its own test below.
TEST(Tiff, RoundTripsEveryWrittenTypeExactly) {
    TempDir dir;
    for (PixelType type :
         {PixelType::L8, PixelType::L16, PixelType::Rgb8, PixelType::Rgba8, PixelType::Rgb16,
          PixelType::Rgba16, PixelType::Rgb32F, PixelType::Rgba32F}) {
        Image image = test::make_test_image(45, 31, type);
        auto path = dir / (std::string(pixel_type_name(type)) + ".tiff");
        // A quality as low as 10 is passed on purpose: the comparison still demands zero
        // difference, so the value must not lead to lossy compression.
        save_image(image, path, OutFormat::Tiff, 10);
        Image back = open_image(path);
        EXPECT_EQ(back.type(), type) << pixel_type_name(type);
        EXPECT_EQ(test::max_channel_difference(image, back), 0) << pixel_type_name(type);
        ProbeInfo info = probe_image(path);
        EXPECT_EQ(info.format, "tiff");
        EXPECT_EQ(info.width, 45u);
        EXPECT_EQ(info.height, 31u);
    }
    // Outside judges: compression, layout and sample format as written.
    EXPECT_EQ(test::identify(dir / "Rgba16.tiff", "%m %w %h %[channels] %z %C"),
              "TIFF 45 31 srgba 16 LZW");
    EXPECT_EQ(test::identify(dir / "L8.tiff", "%[channels] %z"), "gray 8");
    // A bit depth of 32 would not tell floating-point samples from integers, so a second tool is
    // asked for the sample format by name.
    EXPECT_THAT(
        test::run_command("vipsheader -f format " + test::quoted(dir / "Rgb32F.tiff")).output,
        testing::HasSubstr("FLOAT"));
    EXPECT_EQ(test::run_command("vipsheader -f bands " + test::quoted(dir / "Rgba32F.tiff")).output,
              "4\n");
}

TEST(Tiff, ImageSpanningManyStripsRoundTrips) {
    // The height 203 is 7 × 29, so a strip height of about twenty rows cannot divide it. With 20
    // rows a strip, for example, ten full strips are followed by one of 3 rows.
    TempDir dir;
    // Rows of 3 KiB: about twenty rows a strip, a last strip that is short.
    Image image = test::make_test_image(1024, 203, PixelType::Rgb8);
    save_image(image, dir / "s.tiff", OutFormat::Tiff, {});
    EXPECT_EQ(test::max_channel_difference(image, open_image(dir / "s.tiff")), 0);
    // A writer and a reader that share the same mistake would agree with each other above. Here
    // ImageMagick reads the strips, and its PNG is compared with the original pixels.
    test::magick_convert(test::quoted(dir / "s.tiff") + " " + test::quoted(dir / "s.png"));
    EXPECT_EQ(test::max_channel_difference(image, open_image(dir / "s.png")), 0);
}

TEST(Tiff, RefusesGreyWithAlphaAndEmptyImages) {
    TempDir dir;
    for (PixelType type : {PixelType::La8, PixelType::La16}) {
        EXPECT_EQ(test::error_message([&] {
                      save_image(test::make_test_image(4, 4, type), dir / "a.tiff", OutFormat::Tiff,
                                 {});
                  }),
                  "The encoder or decoder for Tiff does not support the color type `" +
                      std::string(pixel_type_name(type)) + "`");
    }
    // Each side is set to zero in turn, so a check on width alone or height alone would let one of
    // the two through.
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(0, 3, PixelType::Rgb8), dir / "z.tiff", OutFormat::Tiff, {});
              }),
              "无法保存为 Tiff: 图片尺寸为 0x3，宽和高至少须为 1 像素");
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(3, 0, PixelType::Rgb8), dir / "z.tiff", OutFormat::Tiff, {});
              }),
              "无法保存为 Tiff: 图片尺寸为 3x0，宽和高至少须为 1 像素");
    // A refusal must come without side effects: not even an empty or half-written file may stay at
    // the destination.
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

TEST(Tiff, DecodesTheLayoutsOfOtherWriters) {
    TempDir dir;
    const auto src = dir / "src.png";
    save_image(test::make_test_image(40, 26, PixelType::Rgb8), src, OutFormat::Png, {});
    const auto half_alpha = dir / "half.png";
    // Alpha runs from 0.5 in column 0 to about 0.99 in column 39. It never reaches zero, where
    // premultiplied colour could not be recovered.
    test::magick_convert(test::quoted(src) + " -alpha set -channel A -fx '0.5+0.5*i/w' +channel " +
                         test::quoted(half_alpha));
    struct Case {
        // Serves as the stem of both generated files and as the label in failure messages, so it
        // must differ between cases.
        const char* name;
        std::string args;  // applied to the source
        PixelType type;    // what we decode
        double tolerance;  // against ImageMagick's reading, in 8-bit RGBA
    };
    // The type column pins the decoder's choice, which need not mirror the file's own layout:
    // bilevel and 4-bit grey widen to L8, while the planar and CMYK files come back as Rgba8.
    // Lossless layouts get no tolerance; JPEG is allowed 4 because two decoders may round
    // differently.
    const Case cases[] = {
        {"bilevel", "-type bilevel -compress Group4", PixelType::L8, 0},
        {"white-is-zero", "-colorspace Gray -define quantum:polarity=min-is-white -compress none",
         PixelType::L8, 0},
        {"grey4", "-colorspace Gray -depth 4", PixelType::L8, 0},
        // ImageMagick rounds its 16-bit colour map to 8 bits a little differently.
        {"palette", "-colors 16 -type palette", PixelType::Rgb8, 1},
        {"grey-alpha", "-alpha set -type GrayscaleAlpha", PixelType::La8, 0},
        {"deep-big-endian", "-depth 16 -endian MSB", PixelType::Rgb16, 0},
        {"zip", "-compress zip", PixelType::Rgb8, 0},
        {"packbits", "-compress RLE", PixelType::Rgb8, 0},
        {"tiled", "-define tiff:tile-geometry=16x16", PixelType::Rgb8, 0},
        {"tiled-deep", "-depth 16 -define tiff:tile-geometry=32x16", PixelType::Rgb16, 0},
        {"planar", "-interlace plane", PixelType::Rgba8, 0},
        {"cmyk", "-colorspace CMYK", PixelType::Rgba8, 1},
        {"jpeg", "-compress jpeg -quality 90", PixelType::Rgb8, 4},
    };
    for (const Case& c : cases) {
        const auto path = dir / (std::string(c.name) + ".tiff");
        const auto ref = dir / (std::string(c.name) + ".png");
        test::magick_convert(test::quoted(src) + " " + c.args + " " + test::quoted(path));
        // The reference is made from the TIFF and not from the source. What the conversion itself
        // lost, such as colours cut down to 16 or JPEG artefacts, is then in both pictures and
        // does not count against the decoder.
        test::magick_convert(test::quoted(path) + " -colorspace sRGB " + test::quoted(ref));
        Image image = open_image(path);
        EXPECT_EQ(image.type(), c.type) << c.name;
        // The reference PNG may have another channel count or depth than the decoded TIFF, so both
        // sides are brought to Rgba8 first. The type check has to stay above this line, which
        // moves the image away.
        EXPECT_LE(test::max_channel_difference(to_pixel_type(std::move(image), PixelType::Rgba8),
                                               to_pixel_type(open_image(ref), PixelType::Rgba8)),
                  c.tolerance)
            << c.name;
    }
    // Premultiplied colour comes back straight.
    test::magick_convert(test::quoted(half_alpha) + " -define tiff:alpha=associated " +
                         test::quoted(dir / "assoc.tiff"));
    // Confirms that the test file really holds premultiplied colour; with straight alpha the
    // comparison below would prove nothing.
    EXPECT_EQ(test::identify(dir / "assoc.tiff", "%[tiff:alpha]"), "associated");
    Image assoc = open_image(dir / "assoc.tiff");
    ASSERT_EQ(assoc.type(), PixelType::Rgba8);
    // A premultiplied sample is off by up to half a step from rounding, and dividing by an alpha
    // of at least 0.5 doubles that, hence the tolerance of one.
    EXPECT_LE(test::max_channel_difference(assoc, open_image(half_alpha)), 1);
}

// Palette pages of 3, 5, 6 or 7 bits a sample, which no common writer makes: samples run on
// across byte boundaries, and each one is looked up in the 16-bit colour map.
TEST(Tiff, PaletteSamplesOfOddWidths) {
    TempDir dir;
    // Seven samples a row end off a byte boundary at every tested width: 21, 35, 42 and 49 bits.
    // Each row therefore has padding bits that a decoder must skip before the second row.
    constexpr std::uint32_t kWidth = 7;
    constexpr std::uint32_t kHeight = 2;
    // The modulo keeps the index inside the colour map. At 3 bits, x = 3 in row 0 gives 10 % 8 =
    // 2.
    const auto index = [](std::uint32_t x, std::uint32_t y, unsigned bits) {
        return (x * 3 + y * 5 + 1) % (1u << bits);
    };
    for (const unsigned bits : {3u, 5u, 6u, 7u}) {
        const unsigned entries = 1u << bits;
        test::Bytes map;
        // A TIFF colour map is stored as planes, with the reds of all entries first, then the
        // greens, then the blues, so the channel is the outer loop.
        for (unsigned c = 0; c < 3; ++c) {
            for (unsigned i = 0; i < entries; ++i) {
                // Multiplying by 257 repeats the 8-bit value in both bytes, so reduction to 8 bits
                // is exact. Entry 1 of channel 1 gives 1 * 2 * 37 + 50 = 124, stored as 0x7C7C.
                const unsigned v = (i * (c + 1) * 37 + c * 50) % 256 * 257;
                map.push_back(static_cast<std::uint8_t>(v));
                map.push_back(static_cast<std::uint8_t>(v >> 8));
            }
        }
        // Rounds up to whole bytes, because each row starts on a byte of its own: 7 samples of 3
        // bits are 21 bits and take 3 bytes.
        const std::size_t row_bytes = (kWidth * bits + 7) / 8;
        test::Bytes pixels(row_bytes * kHeight, 0);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                // Samples are packed from the highest bit down. At 3 bits the sample at x = 2
                // covers bits 6, 7 and 8, so its last bit lands in the top bit of the next byte.
                for (unsigned b = 0; b < bits; ++b) {
                    const std::size_t bit = std::size_t{x} * bits + b;
                    if ((index(x, y, bits) >> (bits - 1 - b)) & 1) {
                        pixels[y * row_bytes + bit / 8] |=
                            static_cast<std::uint8_t>(0x80 >> bit % 8);
                    }
                }
            }
        }
        // The strip follows the directory and its values; its offset fits in the entry itself,
        // so the layout does not change when it is filled in.
        const auto build = [&](std::uint32_t strip_offset) {
            test::TiffData tiff;
            const std::size_t ifd = tiff.ifd();
            // Entries are added in ascending tag order, as TIFF requires. Rows per strip equals
            // the height, so one strip holds both rows and a single offset and byte count suffice.
            // The count for the colour map is in 16-bit values, not bytes: 24 values, or 48 bytes,
            // at 3 bits.
            tiff.longs(ifd, 256, {kWidth})
                .longs(ifd, 257, {kHeight})
                .shorts(ifd, 258, {static_cast<std::uint16_t>(bits)})
                .shorts(ifd, 259, {1})
                .shorts(ifd, 262, {3})
                .longs(ifd, 273, {strip_offset})
                .shorts(ifd, 277, {1})
                .longs(ifd, 278, {kHeight})
                .longs(ifd, 279, {static_cast<std::uint32_t>(pixels.size())})
                .raw(ifd, 320, 3, 3 * entries, map);
            return tiff.build();
        };
        // The inner build uses a dummy offset just to measure the length. That length becomes the
        // real strip offset, which holds only if the pixels are appended directly after it.
        test::Bytes file = build(static_cast<std::uint32_t>(build(0).size()));
        file.insert(file.end(), pixels.begin(), pixels.end());
        const auto path = dir / ("palette" + std::to_string(bits) + ".tiff");
        test::write_bytes(path, file);

        const Image image = open_image(path);
        ASSERT_EQ(image.type(), PixelType::Rgb8) << bits;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const unsigned i = index(x, y, bits);
                for (unsigned c = 0; c < 3; ++c) {
                    // The same formula as the colour map but without the factor 257, so the 16-bit
                    // entry has to come back as its original 8-bit value.
                    EXPECT_EQ(test::channel_at(image, x, y, c), (i * (c + 1) * 37 + c * 50) % 256)
                        << bits << " bits, pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST(Tiff, MultiPageFileGivesItsFirstPage) {
    TempDir dir;
    // The pages differ in both size and colour, and the second is the larger, so taking the last
    // or the biggest page would fail the checks below.
    test::magick_convert("-size 20x10 xc:red -size 30x16 xc:blue -depth 8 " +
                         test::quoted(dir / "pages.tiff"));
    ProbeInfo info = probe_image(dir / "pages.tiff");
    EXPECT_EQ(info.width, 20u);
    EXPECT_EQ(info.height, 10u);
    Image first = open_image(dir / "pages.tiff");
    ASSERT_EQ(first.width(), 20u);
    EXPECT_EQ(test::channel_at(first, 5, 5, 0), 255);
    EXPECT_EQ(test::channel_at(first, 5, 5, 2), 0);
}

}  // namespace
}  // namespace pixmarl
