/*
 * Tests the path from format names and pixel types to files on disk: parsing names, converting
 * pixels, saving, opening and probing. Two routes lead into a file: open_image chooses its decoder
 * by the extension and decodes the pixels, while probe_image goes by the leading bytes and reads
 * only as far as the size. Failures are compared by their complete message, so changing a text
 * breaks tests here. ImageMagick, reached through the test helpers, serves as a second reader and
 * writer, so that encoder and decoder are not checked only against each other.
 */
#include "pixmarl/format.hpp"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/sniff.hpp"
#include "pixmarl/names.hpp"
#include "pixmarl/text.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

// "jpeg" and "tif" are second spellings that lead to the same values as "jpg" and "tiff".
TEST(ParseOutFormat, AcceptsEveryNameInAnyCase) {
    const std::pair<const char*, OutFormat> cases[] = {
        {"png", OutFormat::Png},   {"PNG", OutFormat::Png},   {"jpg", OutFormat::Jpg},
        {"Jpg", OutFormat::Jpg},   {"JPEG", OutFormat::Jpg},  {"jpeg", OutFormat::Jpg},
        {"webp", OutFormat::WebP}, {"bmp", OutFormat::Bmp},   {"tif", OutFormat::Tiff},
        {"TIF", OutFormat::Tiff},  {"tiff", OutFormat::Tiff}, {"GiF", OutFormat::Gif},
    };
    for (const auto& [name, format] : cases) EXPECT_EQ(parse_out_format(name), format) << name;
}

TEST(ParseOutFormat, RefusesOtherNamesWithTheLowerCasedText) {
    // The input is not trimmed: " png" is refused, and its space shows up in the message as a
    // second one. Lower-casing touches ASCII letters only, so "JPÉG" is reported as "jpÉg".
    const std::pair<const char*, const char*> cases[] = {
        {" png", "不支持的图片格式:  png"}, {"img", "不支持的图片格式: img"},
        {"", "不支持的图片格式: "},         {"HEIC", "不支持的图片格式: heic"},
        {"JPÉG", "不支持的图片格式: jpÉg"},
    };
    for (const auto& [name, message] : cases) {
        EXPECT_EQ(test::error_message([&] { parse_out_format(name); }), message) << name;
    }
}

TEST(OutFormat, NamesAndExtensions) {
    const std::tuple<OutFormat, const char*, const char*> cases[] = {
        {OutFormat::Png, "Png", "png"},    {OutFormat::Jpg, "Jpg", "jpg"},
        {OutFormat::WebP, "WebP", "webp"}, {OutFormat::Bmp, "Bmp", "bmp"},
        {OutFormat::Tiff, "Tiff", "tiff"}, {OutFormat::Gif, "Gif", "gif"},
    };
    // The two texts are separate: the capitalised name appears in messages, as in the refused PNG
    // saves below, while the extension is lower case.
    for (const auto& [format, name, extension] : cases) {
        EXPECT_EQ(out_format_name(format), name);
        EXPECT_EQ(out_format_extension(format), extension);
    }
}

// Only an absent value gives the default 85. A given value is clamped to 1 through 100, so 0
// counts as given and becomes 1.
TEST(Quality, AbsentZeroAndLargeValues) {
    EXPECT_EQ(effective_quality(std::nullopt), 85);
    EXPECT_EQ(effective_quality(0), 1);
    EXPECT_EQ(effective_quality(1), 1);
    EXPECT_EQ(effective_quality(100), 100);
    EXPECT_EQ(effective_quality(101), 100);
    EXPECT_EQ(effective_quality(255), 100);
}

TEST(FlattenOnWhite, CompositesWithIntegerArithmetic) {
    // (c·a + 255·(255 − a)) / 255, truncated.
    const std::tuple<std::vector<double>, std::vector<double>> cases[] = {
        {{0, 0, 0, 128}, {127, 127, 127}},
        {{10, 20, 30, 0}, {255, 255, 255}},
        {{10, 20, 30, 255}, {10, 20, 30}},
        {{200, 100, 0, 1}, {254, 254, 254}},
    };
    // For c = 200 and a = 1 the sum is 200 + 255·254 = 64970, and 64970 / 255 = 254.78, which is
    // cut to 254; rounding would give 255. The pixel read is the last one of the 3x2 image, so a
    // loop that stopped early would show.
    for (const auto& [rgba, rgb] : cases) {
        Image out = flatten_on_white(test::make_solid_image(3, 2, PixelType::Rgba8, rgba));
        ASSERT_EQ(out.type(), PixelType::Rgb8);
        ASSERT_EQ(out.width(), 3u);
        for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(test::channel_at(out, 2, 1, c), rgb[c]);
    }
    // Other types go through 8-bit RGBA first.
    Image grey = flatten_on_white(test::make_solid_image(1, 1, PixelType::La16, {65535, 0}));
    EXPECT_EQ(test::channel_at(grey, 0, 0, 0), 255);
    Image opaque = flatten_on_white(test::make_solid_image(1, 1, PixelType::Rgb32F, {0.5, 0, 1}));
    // 0.5 · 255 = 127.5 becomes 128: the step from float to 8 bits rounds, unlike the compositing,
    // which truncates.
    EXPECT_EQ(test::channel_at(opaque, 0, 0, 0), 128);
    EXPECT_EQ(test::channel_at(opaque, 0, 0, 2), 255);
}

// A depth change scales the full range onto the full range, so 8 to 16 bits multiplies by 257, and
// 255 · 257 = 65535.
TEST(ConvertPixels, ChannelDepthsAndLayouts) {
    struct Case {
        PixelType from;
        std::vector<double> in;
        PixelType to;
        std::vector<double> out;
    };
    // Going from 16 to 8 bits rounds: 128 / 257 is just under one half and gives 0, 129 / 257 is
    // just over and gives 1. Pure red becomes grey 54, not the plain average 85, so the channels
    // are weighted. Floats outside 0 to 1 are clamped. Dropping alpha leaves the colours as they
    // are; compositing is the job of flatten_on_white.
    const Case cases[] = {
        {PixelType::Rgb8, {10, 20, 30}, PixelType::Rgba8, {10, 20, 30, 255}},
        {PixelType::Rgba8, {10, 20, 30, 40}, PixelType::Rgb8, {10, 20, 30}},
        {PixelType::L8, {77}, PixelType::Rgb8, {77, 77, 77}},
        {PixelType::La8, {77, 9}, PixelType::Rgba16, {77 * 257, 77 * 257, 77 * 257, 9 * 257}},
        {PixelType::Rgb8, {255, 0, 0}, PixelType::L8, {54}},
        {PixelType::Rgb16, {65535, 65535, 65535}, PixelType::L16, {65535}},
        {PixelType::L16, {128}, PixelType::L8, {0}},
        {PixelType::L16, {129}, PixelType::L8, {1}},
        {PixelType::L16, {65535}, PixelType::L8, {255}},
        {PixelType::Rgb32F, {-0.5, 0.5, 2.0}, PixelType::Rgb8, {0, 128, 255}},
        {PixelType::Rgba8, {0, 51, 255, 255}, PixelType::Rgba32F, {0, 0.2, 1, 1}},
        {PixelType::L8, {255}, PixelType::Rgb32F, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        Image out = convert_pixels(test::make_solid_image(2, 2, c.from, c.in), c.to);
        ASSERT_EQ(out.type(), c.to);
        for (unsigned i = 0; i < c.out.size(); ++i) {
            // The tolerance is for float results such as 51 / 255 = 0.2, which a float cannot hold
            // exactly. Integer channels differ by whole steps, so for them it still demands
            // equality.
            EXPECT_NEAR(test::channel_at(out, 1, 1, i), c.out[i], 1e-6)
                << pixel_type_name(c.from) << " -> " << pixel_type_name(c.to) << " channel " << i;
        }
    }
}

TEST(Image, RefusesSizesThatCannotBeHeld) {
    // At 16 bytes a pixel the byte count does not fit in 64 bits, so the size has to be refused
    // before memory is requested from a wrapped number.
    EXPECT_EQ(test::error_message([] { Image(4294967295u, 4294967295u, PixelType::Rgba32F); }),
              "图片尺寸过大: 4294967295x4294967295");
    // An image without pixels is legal in memory and takes no bytes; it is refused only when
    // saved, as the PNG test below shows.
    EXPECT_EQ(Image(0, 5, PixelType::Rgb8).byte_size(), 0u);
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidPart) {
    // EF BF BD is U+FFFD, the replacement character. The literals with "b" are split because a hex
    // escape takes every hex digit that follows, so "\xffb" would be read as a single escape. The
    // last entry is a valid four-byte character and passes unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"中文", "中文"},
        {"a\xff"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xe4\xb8", "\xEF\xBF\xBD"},  // cut multi-byte sequence: one mark
        {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three marks
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out);
}

TEST(Png, RoundTripsEveryIntegerType) {
    TempDir dir;
    for (PixelType type : {PixelType::L8, PixelType::La8, PixelType::Rgb8, PixelType::Rgba8,
                           PixelType::L16, PixelType::La16, PixelType::Rgb16, PixelType::Rgba16}) {
        // 37 and 23 are odd, so code that assumed rows or images of even or padded size would show
        // up.
        Image image = test::make_test_image(37, 23, type);
        auto path = dir / (std::string(pixel_type_name(type)) + ".png");
        // PNG is lossless, so the quality of 50 must have no effect on the pixels, which are
        // compared exactly below.
        save_image(image, path, OutFormat::Png, 50);
        Image back = open_image(path);
        EXPECT_EQ(back.type(), type);
        EXPECT_EQ(test::max_channel_difference(image, back), 0) << pixel_type_name(type);
        // The probe reads the same file by its own route and has to agree on the size without
        // decoding the pixels.
        ProbeInfo info = probe_image(path);
        EXPECT_EQ(info.format, "png");
        EXPECT_EQ(info.width, 37u);
        EXPECT_EQ(info.height, 23u);
        EXPECT_EQ(info.bytes, std::filesystem::file_size(path));
    }
    // A second program confirms that 16-bit grey with alpha was really stored that way, which the
    // round trip alone could not prove. The file name comes from pixel_type_name in the loop
    // above.
    EXPECT_EQ(test::identify(dir / "La16.png", "%m %w %h %[channels] %z"), "PNG 37 23 graya 16");
}

// Adam7 files fill every row over seven passes; the result is the plain file's pixels. The
// text and colour-profile chunks ImageMagick adds are skipped without effect.
TEST(Png, InterlacedFilesGiveThePlainPixels) {
    TempDir dir;
    // The options steer the colour type or depth that ImageMagick writes, so that 8-bit grey,
    // RGBA, 16-bit samples and a palette of at most 5 colours are each read interlaced.
    const std::vector<std::pair<PixelType, std::string>> cases = {
        {PixelType::L8, ""},
        {PixelType::Rgba8, "-define png:color-type=6"},
        {PixelType::Rgb16, "-define png:bit-depth=16"},
        {PixelType::Rgb8, "-colors 5 -define png:color-type=3"},
    };
    for (const auto& [type, options] : cases) {
        const std::string name(pixel_type_name(type));
        const auto plain = dir / (name + ".png");
        const auto adam7 = dir / (name + "-adam7.png");
        save_image(test::make_test_image(37, 23, type), plain, OutFormat::Png, {});
        test::magick_variants(plain, {{options + " -interlace PNG -set comment 'a comment'",
                                       "PNG:" + adam7.string()}});
        // Makes sure the file really is interlaced; otherwise the comparison below would pass
        // without testing the seven passes.
        ASSERT_EQ(test::identify(adam7, "%[interlace]"), "PNG") << name;
        const Image image = open_image(adam7);
        // Compared with what ImageMagick reads from the same file, not with the source image,
        // because reducing to 5 colours changes the pixels in the palette case.
        EXPECT_EQ(test::difference_from_magick(image, adam7), 0) << name;
        EXPECT_EQ(image.width(), 37u);
        EXPECT_EQ(image.height(), 23u);
    }
}

// PNG has no floating-point samples and no zero sizes. The folder must still be empty at the end,
// so a refusal may not leave even an empty file that would block the name for a later save.
TEST(Png, RefusesFloatAndEmptyImages) {
    TempDir dir;
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(2, 2, PixelType::Rgb32F), dir / "f.png", OutFormat::Png, {});
              }),
              "The encoder or decoder for Png does not support the color type `Rgb32F`");
    // The message gives both sides, so zero width and zero height are tested separately to see
    // that each is caught and printed in its place.
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(0, 2, PixelType::Rgb8), dir / "z.png", OutFormat::Png, {});
              }),
              "无法保存为 Png: 图片尺寸为 0x2，宽和高至少须为 1 像素");
    EXPECT_EQ(test::error_message([&] {
                  save_image(Image(2, 0, PixelType::Rgb8), dir / "h.png", OutFormat::Png, {});
              }),
              "无法保存为 Png: 图片尺寸为 2x0，宽和高至少须为 1 像素");
    // A refused save leaves nothing behind.
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

TEST(SaveImage, NeverReplacesAnExistingFile) {
    TempDir dir;
    test::write_text(dir / "taken.png", "mine");
    EXPECT_EQ(test::error_message([&] {
                  save_image(test::make_test_image(4, 4, PixelType::Rgb8), dir / "taken.png",
                             OutFormat::Png, {});
              }),
              "File exists (os error 17)");
    // Still the 4 bytes of "mine", which shows that the failed save did not truncate the file
    // before noticing it.
    EXPECT_EQ(test::read_bytes(dir / "taken.png").size(), 4u);

    // Where save_image fails on a taken name, this one looks for a free one and returns the path
    // it used; the first alternative carries the suffix -2.
    auto path = save_image_unique(test::make_test_image(4, 4, PixelType::Rgb8), dir.path(), "taken",
                                  OutFormat::Png, {});
    EXPECT_EQ(path, dir / "taken-2.png");
}

TEST(OpenImage, ChoosesTheDecoderByExtensionOnly) {
    TempDir dir;
    // The encoder follows the format argument, not the path, so this writes PNG content under a
    // .jpg name.
    save_image(test::make_test_image(8, 8, PixelType::Rgb8), dir / "photo.jpg", OutFormat::Png, {});
    EXPECT_EQ(probe_image(dir / "photo.jpg").format, "png");
    // The content is PNG, the name says JPEG: decoding by the name fails.
    std::filesystem::copy_file(dir / "photo.jpg", dir / "noext");
    std::filesystem::copy_file(dir / "photo.jpg", dir / "UPPER.PNG");
    // The probe needs no extension, while open_image below refuses the same bytes because the name
    // gives it no decoder to choose.
    EXPECT_EQ(probe_image(dir / "noext").width, 8u);
    EXPECT_EQ(test::error_message([&] { open_image(dir / "noext"); }),
              "图片解码失败: " + (dir / "noext").string());
    EXPECT_EQ(open_image(dir / "UPPER.PNG").width(), 8u);
}

TEST(OpenImage, EveryDecodingExtensionInAnyCase) {
    TempDir dir;
    const Image image = test::make_test_image(6, 4, PixelType::Rgb8);
    const std::pair<const char*, OutFormat> written[] = {
        {"png", OutFormat::Png},   {"jpg", OutFormat::Jpg},   {"gif", OutFormat::Gif},
        {"webp", OutFormat::WebP}, {"tiff", OutFormat::Tiff}, {"bmp", OutFormat::Bmp},
    };
    for (const auto& [ext, format] : written) {
        // One source per format, written with its own encoder, so that each copy below has content
        // matching the decoder its extension selects.
        save_image(image, dir / (std::string("source.") + ext), format, {});
    }
    // ICO, TGA and PPM sources are converted from the PNG by ImageMagick, as the formats saved
    // above do not include them.
    test::magick_variants(dir / "source.png", {{"", (dir / "source.ico").string()},
                                               {"", (dir / "source.tga").string()},
                                               {"", (dir / "source.ppm").string()}});
    // Each extension is paired with the source whose content it gets. All the Netpbm extensions
    // receive the same PPM file, so within that family the header decides, not the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"png", "png"},  {"apng", "png"}, {"PNG", "png"},   {"jpg", "jpg"},  {"jpeg", "jpg"},
        {"JFIF", "jpg"}, {"gif", "gif"},  {"webp", "webp"}, {"tif", "tiff"}, {"TIFF", "tiff"},
        {"bmp", "bmp"},  {"ico", "ico"},  {"Tga", "tga"},   {"pbm", "ppm"},  {"pam", "ppm"},
        {"ppm", "ppm"},  {"pgm", "ppm"},  {"pnm", "ppm"},
    };
    for (const auto& [ext, source] : cases) {
        const std::filesystem::path path = dir / (std::string("copy.") + ext);
        std::filesystem::copy_file(dir / (std::string("source.") + source), path);
        const Image opened = open_image(path);
        EXPECT_EQ(opened.width(), 6u) << ext;
        EXPECT_EQ(opened.height(), 4u) << ext;
        // Removed at once because "copy.png" and "copy.PNG" are the same file on a file system
        // that ignores case, and copy_file refuses an existing target.
        std::filesystem::remove(path);
    }
    // Extensions outside the table do not decode, whatever the content.
    for (const char* name : {"copy.jpe", "copy.heic", "copy.png.bak", "copy", ".png"}) {
        // The content is a valid PNG each time, so only the name can cause the failure. ".png"
        // counts as a file name without an extension.
        std::filesystem::copy_file(dir / "source.png", dir / name);
        EXPECT_EQ(test::error_message([&] { open_image(dir / name); }),
                  "图片解码失败: " + path_text(dir / name));
    }
}

TEST(OpenImage, ContextMessagesNameThePath) {
    TempDir dir;
    EXPECT_EQ(test::error_message([&] { open_image(dir / "missing.png"); }),
              "无法打开文件: " + (dir / "missing.png").string());
    // The signature is right and the rest is not, so the file opens and the failure comes from the
    // decoder, with a different message from that of a missing file.
    test::write_text(dir / "broken.png", "\x89PNG\r\n\x1a\n garbage");
    EXPECT_EQ(test::error_message([&] { open_image(dir / "broken.png"); }),
              "图片解码失败: " + (dir / "broken.png").string());
}

TEST(SniffFormat, KnowsEverySignatureWhetherOrNotItDecodes) {
    using codec::SniffedFormat;
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes that would otherwise end the literal. The "f" of "ftyp"
    // is written \x66 after a hex escape, which would swallow it as another digit. Near misses sit
    // beside the matches: RIFF needs WEBP after its size field, and an AVIF head is accepted with
    // a first length of 0x20 or 0x1c but not 0x18.
    const std::pair<std::string_view, std::optional<SniffedFormat>> cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"sv, SniffedFormat::Png},
        {"\xff\xd8\xff\xe0"sv, SniffedFormat::Jpeg},
        {"\xff\xd8\x00"sv, std::nullopt},
        {"GIF87a\x01\0"sv, SniffedFormat::Gif},
        {"GIF89a\x01\0"sv, SniffedFormat::Gif},
        {"GIF88a\x01\0"sv, std::nullopt},
        {"RIFF\x24\0\0\0WEBPVP8 "sv, SniffedFormat::WebP},
        {"RIFF\x24\0\0\0WAVEfmt "sv, std::nullopt},
        {"MM\0*\0\0\0\x08"sv, SniffedFormat::Tiff},
        {"II*\0\x08\0\0\0"sv, SniffedFormat::Tiff},
        {"II\0*"sv, std::nullopt},
        {"BM\x3a\0"sv, SniffedFormat::Bmp},
        {"\0\0\1\0\1\0"sv, SniffedFormat::Ico},
        {"\0\0\2\0\0\0"sv, std::nullopt},  // a cursor, and TGA has no signature at all
        {"P1\n"sv, SniffedFormat::Pnm},
        {"P4\n"sv, SniffedFormat::Pnm},
        {"P7\n"sv, SniffedFormat::Pnm},
        {"P8\n"sv, std::nullopt},
        {"DDS \x7c\0\0\0"sv, SniffedFormat::Dds},
        {"#?RADIANCE\n"sv, SniffedFormat::Hdr},
        {"farbfeld\0\0\0\1"sv, SniffedFormat::Farbfeld},
        {"\0\0\0 ftypavif"sv, SniffedFormat::Avif},
        {"\0\0\0\x1c\x66typavif"sv, SniffedFormat::Avif},
        {"\0\0\0\x18\x66typavif"sv, std::nullopt},
        {"\x76\x2f\x31\x01\x02"sv, SniffedFormat::OpenExr},
        {"qoif\0\0\0\1"sv, SniffedFormat::Qoi},
        {"B"sv, std::nullopt},
        {""sv, std::nullopt},
    };
    for (const auto& [head, format] : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
        // The length is passed along, so heads shorter than a signature, down to a single byte or
        // none, must be answered without reading past their end.
        EXPECT_EQ(codec::sniff_format({bytes, head.size()}), format)
            << testing::PrintToString(head);
    }

    // Recognised formats without a decoder here fail at the size, not at the signature.
    TempDir dir;
    for (const auto& [head, format] : cases) {
        // Relies on the order of the enum: formats before Dds have a reader for the size, those
        // from Dds on do not. A new value has to go on the matching side or this loop tests the
        // wrong ones.
        if (!format || *format < SniffedFormat::Dds) continue;
        // The zeros after the signature make the file longer than the bytes that are sniffed.
        test::write_text(dir / "x.img", std::string(head) + std::string(64, '\0'));
        EXPECT_EQ(test::error_message([&] { probe_image(dir / "x.img"); }), "读取图片尺寸失败")
            << testing::PrintToString(head);
    }
}

// The messages follow the stages of a probe: opening the file, recognising its first bytes, then
// reading the size. Each input below gets one stage further or stops at a known one.
TEST(ProbeImage, FailureMessages) {
    TempDir dir;
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "missing.png"); }),
              "无法读取文件: " + (dir / "missing.png").string());
    // Two correct bytes of a signature are not enough; the file counts as unknown, not as a
    // damaged PNG.
    test::write_text(dir / "short.png", "\x89P");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "short.png"); }),
              "无法识别的图片格式: " + (dir / "short.png").string());
    test::write_text(dir / "text.png", "hello, this is not an image");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "text.png"); }),
              "无法识别的图片格式: " + (dir / "text.png").string());
    // The signature is complete and the header is cut off, so the format is recognised and the
    // failure moves on to the size.
    test::write_text(dir / "cut.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHD");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "cut.png"); }), "读取图片尺寸失败");
    // The text states a size, but this format is only recognised, not read, so the result is the
    // same as for a cut header.
    test::write_text(dir / "x.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "x.hdr"); }), "读取图片尺寸失败");
    // A folder gets a message of its own, different from those for a missing file and for an
    // unknown format.
    std::filesystem::create_directory(dir / "folder.png");
    EXPECT_EQ(test::error_message([&] { probe_image(dir / "folder.png"); }), "识别图片格式失败");
}

// Bytes this process has read through the system so far, or nothing where the system does not
// say (/proc/self/io).
std::optional<std::uint64_t> bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    // The extraction splits at white space, so the colon stays part of the key. If the file cannot
    // be opened, the loop does not run and the result is empty.
    while (io >> key >> value) {
        // rchar counts the bytes handed over by read calls, whether they came from disk or from
        // the cache, so the figure does not depend on what the system has cached. Pages touched
        // through a memory mapping are not included.
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

// Most significant byte first, the order of PNG chunk lengths: 1 << 30 becomes 0x40, 0, 0, 0.
std::vector<std::uint8_t> be32_bytes(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// A file of `size` bytes that holds `parts` at their offsets and nothing (a hole) elsewhere.
void write_sparse(const std::filesystem::path& path, std::uint64_t size,
                  const std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>& parts) {
    {
        // The inner block closes the stream, so buffered bytes reach the file before its length is
        // set.
        std::ofstream out(path, std::ios::binary);
        for (const auto& [offset, bytes] : parts) {
            // Seeking past the end and writing leaves a gap that reads as zeros, which is why
            // these files behave as if filled with zero bytes.
            out.seekp(static_cast<std::streamoff>(offset));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    // Sets the final length without writing the rest. It would also cut off a part that reached
    // beyond `size`, so offsets have to stay below it.
    std::filesystem::resize_file(path, size);
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    // Copies by the length of the view, so zero bytes survive only if the caller states the
    // length, as the heads with 20 and 14 bytes do below.
    return {text.begin(), text.end()};
}

TEST(ProbeImage, ReadsHugeFilesOnlyUpToTheirHeader) {
    // Files of 2 GiB that take no room on disk: a header, then a hole the size of the file. The
    // probe reads to the size, or stops at the first segment that cannot be; it never reads on
    // through the rest of the file.
    constexpr std::uint64_t kSize = 2ull << 30;
    TempDir dir;
    // The three images have widths 24, 20 and 18, so the width a probe returns shows which of them
    // it read.
    save_image(test::make_test_image(24, 16, PixelType::Rgb8), dir / "small.jpg", OutFormat::Jpg,
               {});
    save_image(test::make_test_image(20, 12, PixelType::Rgb8), dir / "small.png", OutFormat::Png,
               {});
    save_image(test::make_test_image(18, 10, PixelType::Rgb8), dir / "small.webp", OutFormat::WebP,
               {});
    const auto jpeg = test::read_bytes(dir / "small.jpg");
    const auto webp = test::read_bytes(dir / "small.webp");
    const auto png = test::read_bytes(dir / "small.png");
    // The PNG signature and IHDR chunk, as the encoder wrote them.
    const std::vector<std::uint8_t> png_head(png.begin(), png.begin() + 33);
    // The segment length 0x0010 counts itself and ends exactly at byte 20, so the next thing the
    // probe meets is the hole, where a marker would have to start with 0xff.
    const auto app0 =
        bytes_of({"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20});
    // A private chunk of 1 GiB before the image data: legal, and passed over unread.
    const std::uint64_t big_chunk = 1ull << 30;
    // 33 bytes of signature and IHDR, then 12 for the big chunk's length, type and checksum, then
    // its 1 GiB of data: the next chunk starts at 1073741869, still inside the 2 GiB file.
    const std::uint64_t idat_at = 33 + 12 + big_chunk;
    const auto png_big_chunk =
        concat({png_head, be32_bytes(std::uint32_t(big_chunk)), bytes_of("prVt")});
    // An IDAT chunk of length 0. The probe has to reach it before it accepts the PNG, so the two
    // big-chunk cases succeed only if the 1 GiB before it is skipped.
    const auto idat_head = concat({be32_bytes(0), bytes_of("IDAT")});
    // An icon whose one entry is that PNG.
    auto icon = concat(
        {bytes_of({"\0\0\1\0\1\0\x14\x0c\0\0\1\0\x20\0", 14}), {0, 0, 0, 0x7f}, {22, 0, 0, 0}});

    struct Case {
        const char* name;
        // Pairs of offset and bytes for write_sparse; everything not listed reads as zeros.
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> parts;
        std::uint32_t width;  // 0: the probe fails
    };
    // The failing cases each lack an end: no further JPEG marker, a PPM comment without a newline,
    // zeros where a PNG chunk should be, and in past-end.png a chunk whose 0x7fffffff bytes would
    // start at 41 and so run beyond the 2 GiB. In big-entry.ico the same PNG sits behind 22 bytes
    // of icon header, so its IDAT moves by 22 as well.
    const Case cases[] = {
        {"header-only.jpg", {{0, app0}}, 0},
        {"tail.jpg", {{0, jpeg}}, 24},
        {"comment.ppm", {{0, bytes_of("P6\n#")}}, 0},
        {"zeros.png", {{0, png_head}}, 0},
        {"past-end.png", {{0, concat({png_head, be32_bytes(0x7fffffff), bytes_of("prVt")})}}, 0},
        {"big-chunk.png", {{0, png_big_chunk}, {idat_at, idat_head}}, 20},
        {"big-entry.ico", {{0, icon}, {22, png_big_chunk}, {22 + idat_at, idat_head}}, 20},
        {"tail.png", {{0, png}}, 20},
        {"tail.webp", {{0, webp}}, 18},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to any failure below, which would otherwise show only the
        // shared line.
        SCOPED_TRACE(c.name);
        write_sparse(dir / c.name, kSize, c.parts);
        // Taken after the file is written and directly before the probe, so that little besides
        // the probe is counted in between.
        const std::optional<std::uint64_t> before = bytes_read_so_far();
        if (c.width == 0) {
            EXPECT_EQ(test::error_message([&] { probe_image(dir / c.name); }), "读取图片尺寸失败");
        } else {
            EXPECT_EQ(probe_image(dir / c.name).width, c.width);
        }
        const std::optional<std::uint64_t> after = bytes_read_so_far();
        if (before && after) {
            // 4 MiB leaves room for buffers and for reading the counter itself, yet it is far
            // below the 1 GiB chunk, so passing over data has to be done by seeking.
            EXPECT_LT(*after - *before, 4u << 20);
        }
        // Removed after each case, so only one of the 2 GiB files exists at a time.
        std::filesystem::remove(dir / c.name);
    }
}

}  // namespace
}  // namespace pixmarl
