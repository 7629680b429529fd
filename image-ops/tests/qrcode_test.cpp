/*
 * Tests make_qr_code from text to finished PNG, along with the hash and the stem that go into the
 * file name. The usual path is to write a symbol into a TempDir, reopen it with open_image to
 * measure its geometry, and have the zbarimg program read the text back, so that an independent
 * reader judges the encoding and the drawing. Error cases compare the message and, where the
 * output folder exists, check that it stays empty.
 */
#include "pixmarl/qrcode.hpp"

#include <string>
#include <vector>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::TempDir;

// What zbarimg reads from the image, exactly as bytes (-Sbinary: no guessing of a character
// set).
std::string zbar_text(const std::filesystem::path& path) {
    test::CommandResult result = test::run_command(
        "zbarimg -q --nodbus --raw -Sbinary " + test::shell_quote(path.string()) + " 2>/dev/null");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
}

// Side of the quiet zone in pixels: the first dark pixel on the diagonal.
std::uint32_t quiet_zone_pixels(const Image& image) {
    // Works on square images with one byte per pixel, where byte i of row i is the pixel on the
    // diagonal. The corner of the top left finder pattern is dark, so i stops at the margin in
    // pixels. An entirely white image gives its width.
    std::uint32_t i = 0;
    while (i < image.width() && image.row(i)[i] == 255) ++i;
    return i;
}

TEST(SipHash, MatchesReferenceValuesWithTheZeroKey) {
    // Each text ends in the byte 0xff, which the hash in the file name includes as well: the value
    // for "abc" plus 0xff is the one in qr-abc-ef09e0f4895a251d.png below. The inputs are 4, 8, 17
    // and 15 bytes long, so they cover less than one 8-byte block, an exact block and blocks with
    // a remainder.
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"abc\xff", 0xef09e0f4895a251dull},
        {"1234567\xff", 0xb9a4f30e757fe044ull},
        {"0123456789abcdef\xff", 0x3cdd3ee8e7c8d0cbull},
        {"Hello, \xe4\xb8\x96\xe7\x95\x8c!\xff", 0x715c102a16524877ull},
    };
    for (const auto& [text, hash] : cases) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(siphash13(bytes), hash) << text;
    }
}

TEST(QrNameStem, KeepsSafeAsciiAndReplacesEveryOtherCharacter) {
    EXPECT_EQ(qr_name_stem("abc", 12), "abc");
    // The limit counts characters, not bytes: 世 and 界 take three bytes each in UTF-8 but give one
    // underscore each, so these ten characters stay within 12.
    EXPECT_EQ(qr_name_stem("Hello, 世界!", 12), "Hello_____");
    EXPECT_EQ(qr_name_stem("https://example.com/x", 12), "https___exam");
    EXPECT_EQ(qr_name_stem("a-b.c_d e", 12), "a-b.c_d_e");
    EXPECT_EQ(qr_name_stem("二维码二维码二维码二维码二维码", 12), std::string(12, '_'));
    EXPECT_EQ(qr_name_stem("😀x", 1), "_");
}

TEST(QrCode, VersionOneAtTheDefaultsIsFiveHundredPixelsAndReadsBack) {
    TempDir dir;
    OutputFile file = make_qr_code("abc", dir.path(), QrParams{});
    EXPECT_EQ(file.path, dir / "qr-abc-ef09e0f4895a251d.png");
    EXPECT_EQ(file.name, "qr-abc-ef09e0f4895a251d.png");
    EXPECT_FALSE(file.note.has_value());
    EXPECT_EQ(file.bytes, test::read_bytes(file.path).size());
    EXPECT_EQ(test::identify(file.path, "%wx%h %[channels] %z"), "500x500 gray 8");
    Image image = open_image(file.path);
    EXPECT_EQ(quiet_zone_pixels(image), 40u);  // 2 modules of 20 pixels
    EXPECT_EQ(zbar_text(file.path), "abc");

    // A second run must not overwrite the first image: the name gets the suffix -2, while the
    // bytes have to be the same.
    OutputFile again = make_qr_code("abc", dir.path(), QrParams{});
    EXPECT_EQ(again.name, "qr-abc-ef09e0f4895a251d-2.png");
    EXPECT_EQ(test::read_bytes(again.path), test::read_bytes(file.path));
}

TEST(QrCode, GeometryFollowsSizeAndMargin) {
    // side is modules times scale, where modules is 21 plus twice the capped margin, and scale is
    // size / modules rounded down but at least 1. For size 100 and margin 8 that is 37 modules and
    // 100 / 37 = 2, so 74 pixels with a quiet zone of 16.
    struct Case {
        std::uint32_t size, margin, side, quiet;
    };
    // "abc" is a version 1 symbol: 21 modules.
    const Case cases[] = {
        {512, 2, 500, 40},    // 25 modules, scale 20
        {10, 2, 25, 2},       // size raised to 16, below 25 modules: scale 1
        {16, 0, 21, 0},       // no quiet zone, scale 1 (16 / 21 = 0)
        {512, 0, 504, 0},     // scale 24
        {512, 20, 481, 104},  // quiet zone capped at 8 modules: 37 modules, scale 13
        {100, 8, 74, 16},     // 37 modules, scale 2
    };
    for (const Case& c : cases) {
        TempDir dir;
        OutputFile file = make_qr_code("abc", dir.path(), QrParams{c.size, c.margin});
        Image image = open_image(file.path);
        EXPECT_EQ(image.width(), c.side) << c.size << " " << c.margin;
        EXPECT_EQ(image.height(), c.side);
        EXPECT_EQ(image.type(), PixelType::L8);
        EXPECT_EQ(quiet_zone_pixels(image), c.quiet) << c.size << " " << c.margin;
        // Every pixel is pure black or pure white.
        for (std::size_t i = 0; i < image.byte_size(); ++i) {
            ASSERT_TRUE(image.data()[i] == 0 || image.data()[i] == 255);
        }
        // Readers rely on white space around the symbol to find it, so the cases without a quiet
        // zone are not read back.
        if (c.quiet > 0) {
            EXPECT_EQ(zbar_text(file.path), "abc") << c.size << " " << c.margin;
        }
    }
}

TEST(QrCode, LongerAndChineseTextsReadBackExactly) {
    const std::string texts[] = {
        "Hello, 世界!",
        "二维码内容：你好，世界。这是一段较长的中文文本，用来检验多字节字符的编码。",
        "HTTPS://EXAMPLE.COM/0123456789012345678901234567890123456789",
        std::string(1500, '7') + "mixed Text",
    };
    for (const std::string& text : texts) {
        TempDir dir;
        OutputFile file = make_qr_code(text, dir.path(), QrParams{});
        EXPECT_EQ(zbar_text(file.path), text);
        // Larger versions still fit the largest multiple of their module count into 512.
        Image image = open_image(file.path);
        EXPECT_LE(image.width(), 512u);
    }
}

TEST(QrCode, SurroundingWhiteSpaceIsIgnored) {
    TempDir dir;
    OutputFile plain = make_qr_code("Hello, 世界!", dir.path(), QrParams{});
    // The trimmed text feeds both the name and the symbol. U+3000, the ideographic space, is
    // trimmed too, and the hash is that of the unpadded text, hence the same name with -2.
    OutputFile padded = make_qr_code(" \t\u3000Hello, 世界!\n ", dir.path(), QrParams{});
    EXPECT_EQ(plain.name, "qr-Hello_____-715c102a16524877.png");
    EXPECT_EQ(padded.name, "qr-Hello_____-715c102a16524877-2.png");
    EXPECT_EQ(test::read_bytes(plain.path), test::read_bytes(padded.path));
}

TEST(QrCode, RefusesEmptyAndOverlongTextsWithoutWritingAFile) {
    TempDir dir;
    EXPECT_EQ(test::error_message([&] { make_qr_code("", dir.path(), QrParams{}); }),
              "二维码内容为空");
    EXPECT_EQ(test::error_message([&] { make_qr_code(" \t\n\u3000 ", dir.path(), QrParams{}); }),
              "二维码内容为空");
    // Version 40 at level M holds 2331 bytes, 5596 digits.
    EXPECT_EQ(
        test::error_message([&] { make_qr_code(std::string(2332, 'x'), dir.path(), QrParams{}); }),
        "二维码编码失败: data too long");
    EXPECT_EQ(
        test::error_message([&] { make_qr_code(std::string(5597, '1'), dir.path(), QrParams{}); }),
        "二维码编码失败: data too long");
    EXPECT_EQ(test::error_message(
                  [&] { make_qr_code(std::string(100000, 'x'), dir.path(), QrParams{}); }),
              "二维码编码失败: data too long");
    // Checked before the accepted texts below, which do leave files in the folder.
    EXPECT_TRUE(test::list_folder(dir.path()).empty());

    // The largest texts that fit are accepted.
    make_qr_code(std::string(2331, 'x'), dir.path(), QrParams{});
    make_qr_code(std::string(5596, '1'), dir.path(), QrParams{});
    EXPECT_EQ(test::list_folder(dir.path()).size(), 2u);
}

TEST(QrCode, ATextWithANulByteKeepsAllItsBytes) {
    TempDir dir;
    // The explicit length keeps the bytes from the NUL onwards, where a plain literal would give
    // just "a".
    const std::string text("a\0b", 3);
    OutputFile file = make_qr_code(text, dir.path(), QrParams{});
    EXPECT_EQ(file.name.substr(0, 7), "qr-a_b-");
    EXPECT_EQ(zbar_text(file.path), text);
}

TEST(QrCode, ACanvasTooLargeToHoldFailsWithAnError) {
    TempDir dir;
    // 25 modules: 70000 pixels a side is 4.9 GB of grey, more than any created image may take;
    // 4000000000 a side does not even have a byte count that fits.
    EXPECT_EQ(test::error_message([&] {
                  // 70000 is 2800 x 25, so rounding down to whole modules changes nothing and the
                  // message names the requested size.
                  make_qr_code("abc", dir.path(), QrParams{70000, 2});
              }),
              "图片尺寸过大: 70000x70000");
    EXPECT_EQ(test::error_message([&] {
                  make_qr_code("abc", dir.path(), QrParams{4000000000u, 2});
              }),
              "图片尺寸过大: 4000000000x4000000000");
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

TEST(QrCode, AMissingOutputFolderFailsWithTheSystemText) {
    TempDir dir;
    // The folder is not created on demand, and the system's message comes through without a path
    // or prefix.
    EXPECT_EQ(test::error_message([&] { make_qr_code("abc", dir / "missing", QrParams{}); }),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pixmarl
