#include "format/orientation.hpp"

#include <functional>
#include <string>

#include "exif_data.hpp"
#include "pixmarl/exif.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/transforms.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::Bytes;
using test::TempDir;

// Where the stored pixel that shows at (vx, vy) of the seen picture comes from, as the EXIF
// standard words it: orientation 6 is "row 0 at right and column 0 at top", and so on.
std::pair<std::uint32_t, std::uint32_t> stored_position(unsigned orientation, std::uint32_t vx,
                                                        std::uint32_t vy, std::uint32_t w,
                                                        std::uint32_t h) {
    switch (orientation) {
        case 2:
            return {w - 1 - vx, vy};
        case 3:
            return {w - 1 - vx, h - 1 - vy};
        case 4:
            return {vx, h - 1 - vy};
        case 5:
            return {vy, vx};
        case 6:
            return {vy, h - 1 - vx};
        case 7:
            return {w - 1 - vy, h - 1 - vx};
        case 8:
            return {w - 1 - vy, vx};
        default:
            return {vx, vy};
    }
}

void expect_oriented(const Image& stored, const Image& seen, unsigned orientation) {
    const std::uint32_t w = stored.width(), h = stored.height();
    const bool swapped = orientation >= 5 && orientation <= 8;
    ASSERT_EQ(seen.width(), swapped ? h : w) << orientation;
    ASSERT_EQ(seen.height(), swapped ? w : h) << orientation;
    ASSERT_EQ(seen.type(), stored.type());
    for (std::uint32_t vy = 0; vy < seen.height(); ++vy) {
        for (std::uint32_t vx = 0; vx < seen.width(); ++vx) {
            const auto [sx, sy] = stored_position(orientation, vx, vy, w, h);
            for (unsigned c = 0; c < channel_count(stored.type()); ++c) {
                ASSERT_EQ(test::channel_at(seen, vx, vy, c), test::channel_at(stored, sx, sy, c))
                    << "orientation " << orientation << " at " << vx << "," << vy;
            }
        }
    }
}

TEST(ApplyOrientation, TurnsEveryPixelTypeAsTheStandardSays) {
    const PixelType types[] = {PixelType::L8,     PixelType::La8,    PixelType::Rgb8,
                               PixelType::Rgba8,  PixelType::L16,    PixelType::La16,
                               PixelType::Rgb16,  PixelType::Rgba16, PixelType::Rgb32F,
                               PixelType::Rgba32F};
    for (PixelType type : types) {
        // Sizes that are not multiples of the tile, and one larger than a tile.
        for (auto [w, h] : {std::pair{5u, 3u}, std::pair{1u, 4u}, std::pair{70u, 131u}}) {
            const Image stored = test::make_test_image(w, h, type);
            for (unsigned orientation = 1; orientation <= 8; ++orientation) {
                expect_oriented(stored, apply_orientation(stored.clone(), orientation),
                                orientation);
            }
        }
    }
}

TEST(ApplyOrientation, OtherValuesChangeNothing) {
    const Image stored = test::make_test_image(4, 3, PixelType::Rgb8);
    for (unsigned orientation : {0u, 9u, 65535u}) {
        const Image seen = apply_orientation(stored.clone(), orientation);
        ASSERT_EQ(seen.width(), 4u);
        EXPECT_EQ(test::max_channel_difference(seen, stored), 0);
    }
}

// A PNG of `stored` whose eXIf chunk holds IFD 0 with the given Orientation entry.
Bytes png_with_orientation(const Image& stored, const std::function<void(test::TiffData&)>& tag) {
    test::TiffData tiff(true);
    tiff.ifd();
    tiff.rationals(0, 0x011a, {{72, 1}});
    tag(tiff);
    return test::png_with_exif(encode_image(stored, OutFormat::Png, {}), tiff.build());
}

TEST(Orientation, OpenImageAndProbeShowThePictureAsItIsSeen) {
    TempDir dir;
    // Asymmetric and small: every pixel different.
    const Image stored = test::make_test_image(5, 3, PixelType::Rgb8);
    for (unsigned orientation = 1; orientation <= 8; ++orientation) {
        const std::filesystem::path path = dir / ("o" + std::to_string(orientation) + ".png");
        test::write_bytes(path, png_with_orientation(stored, [&](test::TiffData& t) {
                              t.shorts(0, 0x0112, {static_cast<std::uint16_t>(orientation)});
                          }));
        expect_oriented(stored, open_image(path), orientation);
        const ProbeInfo probe = probe_image(path);
        const bool swapped = orientation >= 5;
        EXPECT_EQ(probe.width, swapped ? 3u : 5u) << orientation;
        EXPECT_EQ(probe.height, swapped ? 5u : 3u) << orientation;
        // The EXIF view still shows the tag as stored.
        EXPECT_EQ(read_exif_fields(path).back().tag, "Orientation");
    }
}

TEST(Orientation, MissingDamagedOrOutOfRangeTagsChangeNothing) {
    TempDir dir;
    const Image stored = test::make_test_image(5, 3, PixelType::Rgb8);
    const std::function<void(test::TiffData&)> tags[] = {
        [](test::TiffData&) {},
        [](test::TiffData& t) { t.shorts(0, 0x0112, {0}); },
        [](test::TiffData& t) { t.shorts(0, 0x0112, {9}); },
        [](test::TiffData& t) { t.ascii(0, 0x0112, "6"); },
        [](test::TiffData& t) {
            t.srationals(0, 0x0112, {{6, 1}});
        },
        // Only IFD 0 counts: the thumbnail's orientation is its own.
        [](test::TiffData& t) { t.link(0, t.ifd()).shorts(1, 0x0112, {6}); },
    };
    int n = 0;
    for (const auto& tag : tags) {
        const std::filesystem::path path = dir / ("t" + std::to_string(n++) + ".png");
        test::write_bytes(path, png_with_orientation(stored, tag));
        EXPECT_EQ(test::max_channel_difference(open_image(path), stored), 0) << n;
        EXPECT_EQ(probe_image(path).width, 5u) << n;
    }
    // An eXIf chunk cut short inside IFD 0: the image itself still opens, unturned.
    const std::filesystem::path broken = dir / "broken.png";
    test::write_bytes(broken, test::png_with_exif(encode_image(stored, OutFormat::Png, {}),
                                                  {'M', 'M', 0, 42, 0, 0, 0, 8, 0}));
    EXPECT_EQ(test::max_channel_difference(open_image(broken), stored), 0);
}

// Web browsers read a PNG's eXIf chunk only before the image data, and walking every chunk of
// a large PNG would make probing slow; the EXIF view still finds the chunk after IDAT.
TEST(Orientation, PngExifAfterTheImageDataIsNotApplied) {
    TempDir dir;
    const Image stored = test::make_test_image(5, 3, PixelType::Rgb8);
    test::TiffData tiff;
    tiff.ifd();
    tiff.shorts(0, 0x0112, {6});
    Bytes png = encode_image(stored, OutFormat::Png, {});
    const Bytes exif = test::png_chunk("eXIf", tiff.build());
    png.insert(png.end() - 12, exif.begin(), exif.end());  // before IEND
    const std::filesystem::path path = dir / "late.png";
    test::write_bytes(path, png);
    EXPECT_EQ(test::max_channel_difference(open_image(path), stored), 0);
    EXPECT_EQ(probe_image(path).width, 5u);
    EXPECT_EQ(read_exif_fields(path).front().value, "row 0 at right and column 0 at top");
}

// The same compressed pixels with and without an Orientation tag written by exiftool decode to
// the same picture, turned.
TEST(Orientation, JpegAndWebPFilesAreTurnedToo) {
    TempDir dir;
    const Image stored = test::make_test_image(12, 7, PixelType::Rgb8);
    for (OutFormat format : {OutFormat::Jpg, OutFormat::WebP}) {
        const std::string ext(out_format_extension(format));
        const std::filesystem::path plain = dir / ("plain." + ext);
        test::write_bytes(plain, encode_image(stored, format, 90));
        const Image decoded = open_image(plain);
        // Every value's mapping is checked on PNG above; here the tag is found in files that
        // exiftool wrote, with a half and both quarter turns.
        for (unsigned orientation : {3u, 6u, 8u}) {
            const std::filesystem::path path =
                dir / ("o" + std::to_string(orientation) + "." + ext);
            std::filesystem::copy_file(plain, path);
            test::exiftool_write(path, "-Orientation#=" + std::to_string(orientation));
            expect_oriented(decoded, open_image(path), orientation);
            const ProbeInfo probe = probe_image(path);
            EXPECT_EQ(probe.width, orientation >= 5 ? 7u : 12u) << ext << orientation;
        }
    }
}

// libtiff's own readers must not turn the pixels before open_image does: neither the sample
// reader (RGB) nor the RGBA reader that renders other layouts (here CMYK).
TEST(Orientation, TiffFilesAreTurnedOnce) {
    TempDir dir;
    const std::filesystem::path png = dir / "picture.png";
    save_image(test::make_test_image(12, 7, PixelType::Rgb8), png, OutFormat::Png, {});
    for (const char* colours : {"-type TrueColor", "-colorspace CMYK"}) {
        SCOPED_TRACE(colours);
        const std::filesystem::path plain = dir / "plain.tif";
        const test::CommandResult r =
            test::run_command("convert " + test::shell_quote(png.string()) + " -depth 8 " +
                              colours + " " + test::shell_quote(plain.string()));
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const Image decoded = open_image(plain);
        for (unsigned orientation : {2u, 6u, 7u}) {
            const std::filesystem::path path = dir / ("o" + std::to_string(orientation) + ".tif");
            std::filesystem::copy_file(plain, path);
            test::exiftool_write(path, "-Orientation#=" + std::to_string(orientation));
            expect_oriented(decoded, open_image(path), orientation);
            EXPECT_EQ(probe_image(path).width, orientation >= 5 ? 7u : 12u) << colours;
            std::filesystem::remove(path);
        }
        std::filesystem::remove(plain);
    }
}

TEST(Orientation, StrippedCopiesAreUpright) {
    TempDir dir;
    const Image stored = test::make_test_image(5, 3, PixelType::Rgb8);
    const std::filesystem::path path = dir / "phone.png";
    test::write_bytes(
        path, png_with_orientation(stored, [](test::TiffData& t) { t.shorts(0, 0x0112, {6}); }));
    const OutputFile out = strip_exif(path, dir.path(), std::nullopt);
    expect_oriented(stored, open_image(out.path), 6);
}

}  // namespace
}  // namespace pixmarl
