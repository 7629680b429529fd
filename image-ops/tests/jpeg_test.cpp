// JPEG: decoding, probing and the baseline writer, judged by our own reader and ImageMagick.
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <map>

#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using test::ByteBuilder;
using test::TempDir;

// The marker segments before the first scan: marker byte and payload (after the length).
std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> segments(
    const std::vector<std::uint8_t>& file) {
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> out;
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::uint8_t marker = file[at + 1];
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        out.emplace_back(marker, std::vector<std::uint8_t>(file.begin() + at + 4,
                                                           file.begin() + at + 2 + length));
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return out;
}

// Quantisation tables by id, in zigzag order as stored.
std::map<int, std::vector<int>> quant_tables(const std::vector<std::uint8_t>& file) {
    std::map<int, std::vector<int>> tables;
    for (const auto& [marker, payload] : segments(file)) {
        if (marker != 0xDB) continue;
        for (std::size_t at = 0; at + 65 <= payload.size(); at += 65) {
            EXPECT_EQ(payload[at] >> 4, 0) << "8-bit tables only";
            tables[payload[at] & 15] =
                std::vector<int>(payload.begin() + at + 1, payload.begin() + at + 65);
        }
    }
    return tables;
}

constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ITU-T T.81 Annex K, tables K.1 and K.2, in natural order.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::vector<int> scaled(const std::array<int, 64>& base, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<int> zigzag(64);
    for (int k = 0; k < 64; ++k) {
        zigzag[k] = std::clamp((base[kZigzag[k]] * scale + 50) / 100, 1, 255);
    }
    return zigzag;
}

double mean_difference(const Image& a, const Image& b) {
    double sum = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        for (std::uint32_t x = 0; x < a.width(); ++x) {
            for (unsigned c = 0; c < channel_count(a.type()); ++c) {
                sum += std::abs(test::channel_at(a, x, y, c) - test::channel_at(b, x, y, c));
            }
        }
    }
    return sum / (double(a.width()) * a.height() * channel_count(a.type()));
}

// A grey progressive JPEG of flat mid-grey (every coefficient 0) with a scan for the DC
// coefficients and then, for each of the 63 AC coefficients, a first scan and ten refinement
// scans: 694 valid scans. Each AC scan is a few bytes of runs of empty blocks, however large
// the picture. No writer here makes such a file quickly, so it is put together by hand.
std::vector<std::uint8_t> many_scan_jpeg(std::uint16_t width, std::uint16_t height) {
    ByteBuilder b;
    b.u8(0xff).u8(0xd8);
    b.u8(0xff).u8(0xdb).u16be(67).u8(0).fill(64, 1);  // quantisation table 0: all 1
    b.u8(0xff).u8(0xc2).u16be(11).u8(8).u16be(height).u16be(width);
    b.u8(1).u8(1).u8(0x11).u8(0);  // one component, 1×1, table 0
    // DC table 0: the one code "0" for a difference of category 0.
    b.u8(0xff).u8(0xc4).u16be(2 + 1 + 16 + 1).u8(0x00).u8(1).fill(15, 0).u8(0x00);
    // AC table 0: the end-of-band runs EOB0 … EOB14 (0x00, 0x10 … 0xe0), four bits each, so
    // the code of EOBn is n itself.
    b.u8(0xff).u8(0xc4).u16be(2 + 1 + 16 + 15).u8(0x10).fill(3, 0).u8(15).fill(12, 0);
    for (unsigned n = 0; n < 15; ++n) b.u8(n << 4);

    const std::uint64_t blocks = std::uint64_t{(width + 7u) / 8} * ((height + 7u) / 8);
    std::vector<std::uint8_t> data;
    std::uint32_t acc = 0;
    unsigned used = 0;
    const auto put = [&](std::uint32_t bits, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            acc = acc << 1 | ((bits >> i) & 1);
            if (++used == 8) {
                data.push_back(static_cast<std::uint8_t>(acc));
                if (acc == 0xff) data.push_back(0);  // byte stuffing
                acc = 0;
                used = 0;
            }
        }
    };
    const auto scan = [&](unsigned ss, unsigned ah, unsigned al,
                          const std::function<void()>& body) {
        b.u8(0xff).u8(0xda).u16be(8).u8(1).u8(1).u8(0).u8(ss).u8(ss).u8(ah << 4 | al);
        data.clear();
        body();
        if (used > 0) put(0xff, 8 - used);  // pad with ones
        b.append(data);
    };
    scan(0, 0, 0, [&] {
        for (std::uint64_t i = 0; i < blocks; ++i) put(0, 1);
    });
    const auto empty_blocks = [&] {
        for (std::uint64_t left = blocks; left > 0;) {
            const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 32767));
            const unsigned n = static_cast<unsigned>(std::bit_width(run)) - 1;
            put(n, 4);
            put(run - (1u << n), n);
            left -= run;
        }
    };
    for (unsigned k = 1; k < 64; ++k) {
        scan(k, 0, 10, empty_blocks);
        for (unsigned al = 10; al-- > 0;) scan(k, al + 1, al, empty_blocks);
    }
    b.u8(0xff).u8(0xd9);
    return b.data();
}

TEST(Jpeg, ColourRoundTripIsCloseAndUnsubsampled) {
    TempDir dir;
    Image image = test::make_test_image(64, 48, PixelType::Rgb8);
    save_image(image, dir / "c.jpg", OutFormat::Jpg, 95);
    Image back = open_image(dir / "c.jpg");
    ASSERT_EQ(back.type(), PixelType::Rgb8);
    EXPECT_LT(mean_difference(image, back), 2.0);
    EXPECT_LE(test::max_channel_difference(image, back), 24);
    EXPECT_EQ(test::identify(dir / "c.jpg", "%m %w %h %[channels] %z %Q"), "JPEG 64 48 srgb 8 95");
    EXPECT_EQ(test::identify(dir / "c.jpg", "%[jpeg:sampling-factor]"), "1x1,1x1,1x1");
}

TEST(Jpeg, BaselineWithTheStandardHuffmanTables) {
    TempDir dir;
    save_image(test::make_test_image(40, 30, PixelType::Rgb8), dir / "b.jpg", OutFormat::Jpg, {});
    auto segs = segments(test::read_bytes(dir / "b.jpg"));
    std::vector<std::uint8_t> markers;
    for (const auto& s : segs) markers.push_back(s.first);
    EXPECT_NE(std::find(markers.begin(), markers.end(), 0xC0), markers.end()) << "SOF0";
    EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xC2), markers.end()) << "no SOF2";
    for (const auto& [marker, payload] : segs) {
        if (marker == 0xC0) {
            ASSERT_EQ(payload.size(), 6u + 3 * 3);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(payload[6 + 3 * c + 1], 0x11) << "1x1";
        }
    }
    // Tables K.3 and K.5 (luminance DC and AC code lengths); optimised tables would differ.
    const std::vector<std::uint8_t> dc = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> ac = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    bool saw_dc = false, saw_ac = false;
    for (const auto& [marker, payload] : segs) {
        if (marker != 0xC4) continue;
        for (std::size_t at = 0; at + 17 <= payload.size();) {
            std::vector<std::uint8_t> counts(payload.begin() + at + 1, payload.begin() + at + 17);
            if (payload[at] == 0x00) saw_dc = counts == dc;
            if (payload[at] == 0x10) saw_ac = counts == ac;
            std::size_t total = 0;
            for (auto n : counts) total += n;
            at += 17 + total;
        }
    }
    EXPECT_TRUE(saw_dc);
    EXPECT_TRUE(saw_ac);
}

TEST(Jpeg, QuantisationTablesFollowTheQualityRule) {
    TempDir dir;
    Image image = test::make_test_image(32, 32, PixelType::Rgb8);
    for (int q : {1, 10, 49, 50, 75, 85, 100}) {
        auto path = dir / ("q" + std::to_string(q) + ".jpg");
        save_image(image, path, OutFormat::Jpg, static_cast<std::uint8_t>(q));
        auto tables = quant_tables(test::read_bytes(path));
        ASSERT_EQ(tables.size(), 2u) << q;
        EXPECT_EQ(tables[0], scaled(kLuminance, q)) << q;
        EXPECT_EQ(tables[1], scaled(kChrominance, q)) << q;
    }
    // Absent quality means 85, 0 means 1, above 100 means 100.
    save_image(image, dir / "none.jpg", OutFormat::Jpg, std::nullopt);
    save_image(image, dir / "zero.jpg", OutFormat::Jpg, 0);
    save_image(image, dir / "big.jpg", OutFormat::Jpg, 255);
    EXPECT_EQ(quant_tables(test::read_bytes(dir / "none.jpg"))[0], scaled(kLuminance, 85));
    EXPECT_EQ(quant_tables(test::read_bytes(dir / "zero.jpg"))[0], scaled(kLuminance, 1));
    EXPECT_EQ(quant_tables(test::read_bytes(dir / "big.jpg"))[0], scaled(kLuminance, 100));
    EXPECT_EQ(test::identify(dir / "q50.jpg", "%Q"), "50");
    EXPECT_LT(std::filesystem::file_size(dir / "q10.jpg"),
              std::filesystem::file_size(dir / "q85.jpg"));
}

TEST(Jpeg, OtherTypesAreReducedToEightBitsAndGreyKeepsOneComponent) {
    TempDir dir;
    struct Case {
        PixelType type;
        PixelType written;
        const char* judged;  // ImageMagick's channels and depth
    };
    const Case cases[] = {
        {PixelType::L8, PixelType::L8, "gray 8"},
        {PixelType::L16, PixelType::L8, "gray 8"},
        {PixelType::Rgb16, PixelType::Rgb8, "srgb 8"},
        {PixelType::Rgb32F, PixelType::Rgb8, "srgb 8"},
    };
    for (const Case& c : cases) {
        Image image = test::make_test_image(33, 17, c.type);
        auto path = dir / (std::string(pixel_type_name(c.type)) + ".jpg");
        save_image(image, path, OutFormat::Jpg, 95);
        EXPECT_EQ(test::identify(path, "%[channels] %z"), c.judged);
        Image back = open_image(path);
        ASSERT_EQ(back.type(), c.written);
        EXPECT_LT(mean_difference(convert_pixels(image, c.written), back), 2.0);
        // One quantisation table for one component, two for Y, Cb and Cr.
        EXPECT_EQ(quant_tables(test::read_bytes(path)).size(), is_grey(c.type) ? 1u : 2u);
    }
}

TEST(Jpeg, TransparencyBecomesWhite) {
    TempDir dir;
    save_image(test::make_solid_image(8, 8, PixelType::Rgba8, {200, 10, 10, 0}), dir / "t.png",
               OutFormat::Png, {});
    save_image(open_image(dir / "t.png"), dir / "t.jpg", OutFormat::Jpg, {});
    Image back = open_image(dir / "t.jpg");
    ASSERT_EQ(back.type(), PixelType::Rgb8);
    for (unsigned c = 0; c < 3; ++c) EXPECT_GE(test::channel_at(back, 4, 4, c), 254);
}

TEST(Jpeg, RefusesSidesOfZeroAndAbove65500) {
    TempDir dir;
    struct Case {
        std::uint32_t width, height;
        std::string message;
    };
    // libjpeg stops at 65500, short of what the format could hold.
    const std::string over = " 超出该格式每边 65500 像素的上限";
    const std::vector<Case> cases = {
        {0, 5, "无法保存为 Jpg: 图片尺寸为 0x5，宽和高至少须为 1 像素"},
        {5, 0, "无法保存为 Jpg: 图片尺寸为 5x0，宽和高至少须为 1 像素"},
        {65501, 1, "无法保存为 Jpg: 图片尺寸 65501x1" + over},
        {1, 65501, "无法保存为 Jpg: 图片尺寸 1x65501" + over},
        {65536, 1, "无法保存为 Jpg: 图片尺寸 65536x1" + over},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::error_message([&] {
                      save_image(Image(c.width, c.height, PixelType::L8), dir / "x.jpg",
                                 OutFormat::Jpg, {});
                  }),
                  c.message);
    }
    EXPECT_TRUE(test::list_folder(dir.path()).empty());
    // The limit itself is written.
    save_image(test::make_solid_image(65500, 1, PixelType::L8, {9}), dir / "x.jpg", OutFormat::Jpg,
               {});
    EXPECT_EQ(open_image(dir / "x.jpg").width(), 65500u);
}

TEST(Jpeg, ProbeReadsTheFrameHeaderPastOtherSegments) {
    TempDir dir;
    test::magick_convert(
        "-size 70x40 gradient:red-blue -set comment 'a comment' -interlace Plane " +
        test::quoted(dir / "p.jpg"));
    ProbeInfo info = probe_image(dir / "p.jpg");
    EXPECT_EQ(info.format, "jpg");
    EXPECT_EQ(info.width, 70u);
    EXPECT_EQ(info.height, 40u);
    // Progressive files decode as well.
    Image image = open_image(dir / "p.jpg");
    EXPECT_EQ(image.width(), 70u);
    EXPECT_EQ(image.type(), PixelType::Rgb8);
}

TEST(Jpeg, StrayBytesBetweenSegmentsAreSkipped) {
    // libjpeg only warns about them and loses nothing, so neither opening nor probing fails.
    TempDir dir;
    save_image(test::make_test_image(24, 16, PixelType::Rgb8), dir / "a.jpg", OutFormat::Jpg, {});
    auto bytes = test::read_bytes(dir / "a.jpg");
    const std::size_t after_app0 = 4 + (std::size_t(bytes[4]) << 8 | bytes[5]);
    ASSERT_EQ(bytes[after_app0], 0xFF);
    bytes.insert(bytes.begin() + after_app0, {0x00, 0x12, 0x34});
    test::write_bytes(dir / "stray.jpg", bytes);
    EXPECT_EQ(probe_image(dir / "stray.jpg").width, 24u);
    EXPECT_EQ(
        test::max_channel_difference(open_image(dir / "stray.jpg"), open_image(dir / "a.jpg")), 0);
}

TEST(Jpeg, DecodesGreyAndCmykFilesFromOtherWriters) {
    TempDir dir;
    const Image source = test::make_test_image(40, 24, PixelType::Rgb8);
    save_image(source, dir / "src.png", OutFormat::Png, {});
    test::magick_convert(test::quoted(dir / "src.png") + " -colorspace Gray " +
                         test::quoted(dir / "g.jpg"));
    EXPECT_EQ(open_image(dir / "g.jpg").type(), PixelType::L8);

    // ImageMagick writes inverted CMYK with an Adobe segment, as Photoshop does; its own
    // reading back to sRGB is the reference.
    test::magick_convert(test::quoted(dir / "src.png") + " -quality 95 -colorspace CMYK " +
                         test::quoted(dir / "cmyk.jpg"));
    EXPECT_EQ(test::identify(dir / "cmyk.jpg", "%[colorspace]"), "CMYK");
    test::magick_convert(test::quoted(dir / "cmyk.jpg") + " -colorspace sRGB " +
                         test::quoted(dir / "ref.png"));
    Image cmyk = open_image(dir / "cmyk.jpg");
    ASSERT_EQ(cmyk.type(), PixelType::Rgb8);
    EXPECT_LE(test::max_channel_difference(cmyk, open_image(dir / "ref.png")), 2);
    EXPECT_LT(mean_difference(cmyk, source), 3.0);
}

// Hundreds of scans are fine for a small picture, but every scan walks every block: a large
// picture may not have so many that a file of a few hundred kilobytes keeps the decoder busy
// for minutes. Short of the limit, a large picture still opens.
TEST(Jpeg, ScansOfLargePicturesAreLimitedByTheirWork) {
    TempDir dir;
    test::write_bytes(dir / "small.jpg", many_scan_jpeg(48, 40));
    const Image small = open_image(dir / "small.jpg");
    ASSERT_EQ(small.type(), PixelType::L8);
    EXPECT_EQ(small.width(), 48u);
    EXPECT_EQ(test::channel_at(small, 47, 39, 0), 128);
    EXPECT_EQ(test::channel_at(small, 0, 0, 0), 128);

    // 4096 × 4096 has 262144 blocks: 512 scans may pass over them, not 694.
    const auto large = dir / "large.jpg";
    test::write_bytes(large, many_scan_jpeg(4096, 4096));
    EXPECT_LT(std::filesystem::file_size(large), 200'000u);
    try {
        open_image(large);
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "图片解码失败: " + large.string());
        EXPECT_EQ(e.cause_message(), "more than 512 scans");
    }
}

}  // namespace
}  // namespace pixmarl
