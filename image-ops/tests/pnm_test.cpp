/*
 * Checks how open_image and probe_image handle PBM, PGM, PPM and PAM images in text and binary
 * form. One test has ImageMagick write most of the inputs, decodes them and measures the result
 * against ImageMagick's own reading. Another compares small handwritten files with samples worked
 * out by hand, and the last feeds in damaged files and checks the error text. Each test writes
 * into its own TempDir before it opens or probes anything there.
 */
#include <map>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

// Takes the wanted samples row by row, with the channels of a pixel side by side. With width 2 and
// three channels, sample 5 is pixel 1 and channel 2, so it is read at x 1, y 0.
void expect_samples(const Image& image, const std::vector<double>& want) {
    const unsigned channels = channel_count(image.type());
    // The count is checked first because the loop below runs over the wanted list alone and would
    // miss surplus pixels in the image. A failed ASSERT leaves just this helper, not the calling
    // test.
    ASSERT_EQ(std::size_t{image.width()} * image.height() * channels, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto pixel = static_cast<std::uint32_t>(i / channels);
        EXPECT_EQ(test::channel_at(image, pixel % image.width(), pixel / image.width(),
                                   static_cast<unsigned>(i % channels)),
                  want[i])
            << "sample " << i;
    }
}

TEST(Pnm, DecodesImageMagickFilesLikeImageMagick) {
    TempDir dir;
    save_image(test::make_test_image(37, 23, PixelType::Rgb16), dir / "rgb.png", OutFormat::Png,
               {});
    save_image(test::make_test_image(37, 23, PixelType::Rgba16), dir / "rgba.png", OutFormat::Png,
               {});
    struct Case {
        const char* name;
        const char* source;
        const char* options;
        const char* magic;
        PixelType type;
    };
    const Case cases[] = {
        // ImageMagick's bitmap writer is slow (it dithers), so these two are made here.
        {"p1.pbm", nullptr, "", "P1", PixelType::L8},
        {"p4.pbm", nullptr, "", "P4", PixelType::L8},
        {"p2.pgm", "rgb.png", "-compress none -depth 8 PGM:", "P2", PixelType::L8},
        {"p5.pgm", "rgb.png", "-depth 8 PGM:", "P5", PixelType::L8},
        {"p5-16.pgm", "rgb.png", "-depth 16 PGM:", "P5", PixelType::L16},
        {"p3.ppm", "rgb.png", "-compress none -depth 8 PPM:", "P3", PixelType::Rgb8},
        {"p3-16.ppm", "rgb.png", "-compress none -depth 16 PPM:", "P3", PixelType::Rgb16},
        {"p6.ppm", "rgb.png", "-depth 8 PPM:", "P6", PixelType::Rgb8},
        {"p6-16.ppm", "rgb.png", "-depth 16 PPM:", "P6", PixelType::Rgb16},
        {"rgb-alpha.pam", "rgba.png", "-depth 16 PAM:", "P7", PixelType::Rgba16},
        {"rgb-alpha-8.pam", "rgba.png", "-depth 8 PAM:", "P7", PixelType::Rgba8},
        {"grey-alpha.pam", "rgba.png", "-colorspace gray -depth 16 PAM:", "P7", PixelType::La16},
        {"rgb.pam", "rgb.png", "-depth 8 PAM:", "P7", PixelType::Rgb8},
    };
    // Both bitmaps get the same pattern, in which 1 means black, so they must decode to the same
    // L8 pixels.
    std::string p1 = "P1\n37 23\n";
    std::string p4 = "P4\n37 23\n";
    for (std::uint32_t y = 0; y < 23; ++y) {
        // A P4 row is padded to whole bytes: 37 pixels need 5 bytes, and the last 3 bits stay
        // zero. Declaring the row inside the loop clears it for the next line.
        std::uint8_t row[5] = {};
        for (std::uint32_t x = 0; x < 37; ++x) {
            const bool black = (x * x + 3 * y) % 7 < 3;
            p1 += black ? "1 " : "0 ";
            // The leftmost pixel is the highest bit of its byte. For x = 10 this sets bit 5 of
            // byte 1.
            row[x / 8] |= static_cast<std::uint8_t>(black << (7 - x % 8));
        }
        p1 += "\n";
        p4.append(reinterpret_cast<const char*>(row), sizeof row);
    }
    test::write_text(dir / "p1.pbm", p1);
    test::write_text(dir / "p4.pbm", p4);

    std::map<std::string, std::vector<std::pair<std::string, std::string>>> variants;
    for (const Case& c : cases) {
        if (c.source == nullptr) continue;
        const std::string options = c.options;
        // The last word is the output format prefix and must stay joined to the path. "-depth 8
        // PGM:" splits into "-depth 8" and "PGM:", which is followed by the path of p5.pgm.
        const std::size_t split = options.rfind(' ');
        variants[c.source].emplace_back(options.substr(0, split),
                                        options.substr(split + 1) + (dir / c.name).string());
    }
    for (const auto& [source, list] : variants) test::magick_variants(dir / source, list);

    std::vector<Image> images;
    std::vector<std::filesystem::path> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paths.push_back(dir / c.name);
        const std::vector<std::uint8_t> bytes = test::read_bytes(paths.back());
        // The first two bytes prove that the intended variant was written. Without this check, a
        // text case written in binary form could pass without testing the text reader.
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 2), c.magic);
        images.push_back(open_image(paths.back()));
        EXPECT_EQ(images.back().type(), c.type);
        const ProbeInfo info = probe_image(paths.back());
        EXPECT_EQ(info.format, "img");
        EXPECT_EQ(info.width, 37u);
        EXPECT_EQ(info.height, 23u);
    }
    // The pointers are taken once images is complete, since a later push_back could move the
    // elements and leave them dangling.
    std::vector<const Image*> decoded;
    for (const Image& image : images) decoded.push_back(&image);
    const std::vector<double> differences = test::differences_from_magick(decoded, paths);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(differences[i], 0) << cases[i].name;
}

TEST(Pnm, ScalesSamplesAndReadsEveryHeaderForm) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        PixelType type;
        std::vector<double> samples;
    };
    // Scaling rounds to the nearest level: with maximum 100, 50 becomes 127.5 and so 128; with
    // 300, the bytes 0x00 0x96 are 150, giving 32767.5 and so 32768. The maxima up to 255 here
    // give 8-bit types, the larger ones 16-bit. Zero bytes are appended as characters because a
    // string built from a literal would end at the first one.
    const Case cases[] = {
        // Comments anywhere between header fields, and bitmap digits without separators.
        {"comments.pbm",
         "P1\n# a comment\n3 # width\n2\n101\n0 1 0",
         PixelType::L8,
         {0, 255, 0, 255, 0, 255}},
        // Maximum values other than 255 and 65535 are scaled to the full range.
        {"max100.pgm", "P2 3 1 100\n0 50 100\n", PixelType::L8, {0, 128, 255}},
        {"max1000.pgm", "P2 2 1 1000\n0 1000\n", PixelType::L16, {0, 65535}},
        {"max1.pgm", std::string("P5 2 1 1\n") + '\0' + '\1', PixelType::L8, {0, 255}},
        {"max300.ppm",
         std::string("P6 1 1 300\n") + '\x01' + '\x2c' + '\0' + '\0' + '\0' + '\x96',
         PixelType::Rgb16,
         {65535, 0, 32768}},
        {"p4.pbm",
         std::string("P4 10 1\n") + '\xa0' + '\x40',
         PixelType::L8,
         {0, 255, 0, 255, 255, 255, 255, 255, 255, 0}},
        // PAM black and white: 1 is white, unlike PBM.
        {"bw.pam",
         std::string("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\n# note\nTUPLTYPE BLACKANDWHITE\n"
                     "ENDHDR\n") +
             '\0' + '\1',
         PixelType::L8,
         {0, 255}},
        {"ga.pam",
         std::string("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n"
                     "ENDHDR\n") +
             '\x10' + '\x80',
         PixelType::La8,
         {16, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_text(dir / c.name, c.text);
        Image image = open_image(dir / c.name);
        ASSERT_EQ(image.type(), c.type);
        expect_samples(image, c.samples);
    }
}

TEST(Pnm, DamagedFilesFailToOpenAndToProbe) {
    TempDir dir;
    // Rasters are measured against the header: 2 x 2 RGB needs 12 bytes and gets 10. GRAYSCALE
    // demands a depth of 1, so a depth of 3 is refused although three bytes follow.
    const std::pair<const char*, std::string> open_failures[] = {
        {"above-max.pgm", "P2 2 1 100\n0 101\n"},
        {"short-binary.ppm", "P6 2 2 255\nabcdefghij"},
        {"short-text.pgm", "P2 3 1 255\n1 2"},
        {"bad-digit.pbm", "P1 2 1\n0 2\n"},
        {"zero-width.pgm", "P5 0 1 255\n"},
        {"maxval-zero.pgm", "P5 1 1 0\n\0"},
        {"maxval-big.pgm", "P5 1 1 65536\n\0\0"},
        {"no-space.pgm", "P5 1 1 255x"},
        {"pam-depth-mismatch.pam",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nabc"},
        {"pam-no-end.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\n"},
        {"pam-depth-5.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\nabcde"},
        {"pam-long-line.pam", "P7\nTUPLTYPE " + std::string(5000, 'A') + "\nENDHDR\n"},
        {"huge-number.pgm", "P5 99999999999 1 255\n"},
    };
    for (const auto& [name, text] : open_failures) {
        const auto path = dir / name;
        test::write_text(path, text);
        // The message carries the path, and the same text is expected for every kind of damage.
        EXPECT_EQ(test::error_message([&] { open_image(path); }), "图片解码失败: " + path.string())
            << name;
    }
    // Probing reads the header only: a short raster still probes, a broken header does not.
    EXPECT_EQ(probe_image(dir / "short-binary.ppm").width, 2u);
    // These inputs were written by the loop above, so the probes must stay after it. Unlike the
    // message for opening, this one carries no path.
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "pam-no-end.pam"); }),
              "读取图片尺寸失败");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "huge-number.pgm"); }),
              "读取图片尺寸失败");
}

}  // namespace
}  // namespace pixmarl
