/*
 * Checks the decoding of Targa pictures in two ways. Files written by ImageMagick must decode to
 * exactly the pixels ImageMagick itself reads from them, while small files put together by
 * make_tga from a TgaHeader, a colour map and stored bytes are compared with pixel values worked
 * out by hand. Both kinds go through a temporary directory and open_image, so the whole path from
 * file to Image is covered. The last two tests turn to opening against probing, and to files that
 * must be refused.
 */
#include <map>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::ByteBuilder;
using test::TempDir;

// The cases below fill this by position, so the order of the fields matters, though it is not the
// order in the file. {1, 3, 1, 8, 0x20, 5, 2, 24} is a mapped picture of 3 by 1 with 8-bit
// indices, stored top-down, whose map has two 24-bit entries starting at index 5.
struct TgaHeader {
    unsigned image_type;
    unsigned width;
    unsigned height;
    unsigned pixel_bits;
    // The low four bits count the alpha bits, 0x10 means right-to-left and 0x20 top-down; 0x28 is
    // thus top-down with eight alpha bits.
    unsigned descriptor = 0;
    unsigned map_first = 0;
    unsigned map_length = 0;
    unsigned map_bits = 0;
};

// Nothing here compares the header with the sizes of map and pixels, which lets the tests for
// damaged files declare more than they store.
std::vector<std::uint8_t> make_tga(const TgaHeader& h, const std::vector<std::uint8_t>& map,
                                   const std::vector<std::uint8_t>& pixels) {
    ByteBuilder b;
    b.u8(3).u8(h.map_length > 0 ? 1 : 0).u8(h.image_type);  // with a 3-byte image id
    b.u16le(h.map_first).u16le(h.map_length).u8(h.map_bits);
    b.u16le(0).u16le(0).u16le(h.width).u16le(h.height).u8(h.pixel_bits).u8(h.descriptor);
    // The id sits between the 18-byte header and the map, so a decoder that did not skip it would
    // take its letters for map entries or pixels.
    b.text("id!").append(map).append(pixels);
    return b.data();
}

TEST(Tga, DecodesImageMagickVariantsLikeImageMagick) {
    TempDir dir;
    save_image(test::make_test_image(37, 23, PixelType::Rgb8), dir / "rgb.png", OutFormat::Png, {});
    save_image(test::make_test_image(37, 23, PixelType::Rgba8), dir / "rgba.png", OutFormat::Png,
               {});
    struct Case {
        const char* name;
        const char* source;
        const char* options;
        unsigned image_type;
        PixelType type;
    };
    const Case cases[] = {
        {"rgb", "rgb.png", "-compress none", 2, PixelType::Rgb8},
        {"rgb-rle", "rgb.png", "-compress RLE", 10, PixelType::Rgb8},
        {"rgba", "rgba.png", "-compress none", 2, PixelType::Rgba8},
        {"rgba-rle", "rgba.png", "-compress RLE", 10, PixelType::Rgba8},
        {"grey", "rgb.png", "-type grayscale -compress none", 3, PixelType::L8},
        {"grey-rle", "rgb.png", "-type grayscale -compress RLE", 11, PixelType::L8},
        {"mapped-rle", "rgb.png", "-colors 60 -type palette -compress RLE", 9, PixelType::Rgb8},
    };
    // Grouped by source picture, so that magick_variants is called once for each source with all
    // its outputs: five from rgb.png and two from rgba.png.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> variants;
    for (const Case& c : cases) {
        variants[c.source].emplace_back(c.options, "TGA:" + (dir / c.name).string() + ".tga");
    }
    for (const auto& [source, list] : variants) test::magick_variants(dir / source, list);

    std::vector<Image> images;
    std::vector<std::filesystem::path> paths;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paths.push_back(dir / (std::string(c.name) + ".tga"));
        // Byte 2 of the file is the image type. This makes sure ImageMagick wrote the variant the
        // case is about, before its decoding is judged.
        ASSERT_EQ(test::read_bytes(paths.back()).at(2), c.image_type);
        images.push_back(open_image(paths.back()));
        EXPECT_EQ(images.back().type(), c.type);
    }
    // The pointers are taken only now that images has stopped growing, since push_back may move
    // its elements.
    std::vector<const Image*> decoded;
    for (const Image& image : images) decoded.push_back(&image);
    const std::vector<double> differences = test::differences_from_magick(decoded, paths);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(differences[i], 0) << cases[i].name;
}

TEST(Tga, CornersRunsAndSmallPixels) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        PixelType type;
        // Each entry is (x, y) and the channels expected there. Colours are stored blue first, so
        // the bytes 1, 2, 3 are expected as {3, 2, 1}.
        std::vector<std::pair<std::pair<unsigned, unsigned>, std::vector<double>>> pixels;
    };
    // In the run-length case 0x83 repeats its colour four times, which fills the three pixels of
    // row 0 and (0, 1), so the next packet starts at (1, 1). The 16-bit pixels are little-endian:
    // 0x00, 0xfc is 0xfc00, the alpha bit and full red, while 0x1f, 0x00 is full blue with alpha
    // 0.
    const Case cases[] = {
        // Top-down, right-to-left 24-bit: the first stored pixel is the top right one.
        {"corner",
         make_tga({2, 2, 2, 24, 0x30}, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         PixelType::Rgb8,
         {{{1, 0}, {3, 2, 1}}, {{0, 0}, {6, 5, 4}}, {{1, 1}, {9, 8, 7}}}},
        // Run packets cross rows; the last one runs past the picture and is cut.
        {"rle-across-rows",
         make_tga({10, 3, 2, 24, 0x20}, {}, {0x83, 10, 20, 30, 0x81, 1, 2, 3}),
         PixelType::Rgb8,
         {{{0, 0}, {30, 20, 10}}, {{0, 1}, {30, 20, 10}}, {{1, 1}, {3, 2, 1}}}},
        // 16 bits with one alpha bit, 15 bits without.
        {"argb1555",
         make_tga({2, 2, 1, 16, 0x21}, {}, {0x00, 0xfc, 0x1f, 0x00}),
         PixelType::Rgba8,
         {{{0, 0}, {255, 0, 0, 255}}, {{1, 0}, {0, 0, 255, 0}}}},
        {"rgb555",
         make_tga({2, 1, 1, 15, 0x20}, {}, {0xe0, 0x03}),
         PixelType::Rgb8,
         {{{0, 0}, {0, 255, 0}}}},
        // 16-bit grey is grey and alpha.
        {"grey-alpha",
         make_tga({3, 1, 1, 16, 0x28}, {}, {90, 30}),
         PixelType::La8,
         {{{0, 0}, {90, 30}}}},
        // Map entries start at index 5; an index outside the map is black.
        {"mapped",
         make_tga({1, 3, 1, 8, 0x20, 5, 2, 24}, {1, 2, 3, 4, 5, 6}, {5, 6, 9}),
         PixelType::Rgb8,
         {{{0, 0}, {3, 2, 1}}, {{1, 0}, {6, 5, 4}}, {{2, 0}, {0, 0, 0}}}},
        // 32-bit map entries carry alpha when the header declares alpha bits.
        {"mapped-alpha",
         make_tga({1, 1, 1, 8, 0x28, 0, 1, 32}, {1, 2, 3, 77}, {0}),
         PixelType::Rgba8,
         {{{0, 0}, {3, 2, 1, 77}}}},
        // 32 bits without alpha bits: the fourth byte is not alpha.
        {"x32",
         make_tga({2, 1, 1, 32, 0x20}, {}, {1, 2, 3, 0}),
         PixelType::Rgb8,
         {{{0, 0}, {3, 2, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".tga");
        test::write_bytes(path, c.bytes);
        Image image = open_image(path);
        ASSERT_EQ(image.type(), c.type);
        for (const auto& [at, want] : c.pixels)
            test::expect_pixel(image, at.first, at.second, want);
    }
}

TEST(Tga, OpensByExtensionButNeverProbes) {
    TempDir dir;
    save_image(test::make_test_image(5, 4, PixelType::Rgb8), dir / "rgb.png", OutFormat::Png, {});
    test::magick_convert(test::shell_quote((dir / "rgb.png").string()) + " " +
                         test::shell_quote("TGA:" + (dir / "x.tga").string()));
    EXPECT_EQ(open_image(dir / "x.tga").width(), 5u);
    // The file that has just opened is unknown to probe_image, so the failure comes from the
    // probing and not from a bad file.
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "x.tga"); }),
              "无法识别的图片格式: " + (dir / "x.tga").string());
}

TEST(Tga, DamagedFilesFailToOpen) {
    TempDir dir;
    // The short cases end too early: short-raw needs 4 * 4 * 3 = 48 bytes and has 3, and in
    // short-rle the second packet has a header but no pixel behind it. The others are refused for
    // what the header says.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"no-data", make_tga({0, 1, 1, 8}, {}, {0})},
        {"bad-depth", make_tga({2, 1, 1, 12}, {}, {0, 0})},
        {"mapped-without-map", make_tga({1, 1, 1, 8}, {}, {0})},
        {"short-raw", make_tga({2, 4, 4, 24}, {}, {1, 2, 3})},
        {"short-rle", make_tga({10, 2, 1, 24}, {}, {0x00, 1, 2, 3, 0x00})},
        {"zero-width", make_tga({2, 0, 1, 24}, {}, {1, 2, 3})},
    };
    for (const auto& [name, bytes] : cases) {
        const auto path = dir / (std::string(name) + ".tga");
        test::write_bytes(path, bytes);
        EXPECT_EQ(test::error_message([&] { open_image(path); }), "图片解码失败: " + path.string())
            << name;
    }
}

}  // namespace
}  // namespace pixmarl
