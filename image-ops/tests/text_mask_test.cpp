#include <algorithm>
#include <thread>

#include "font/system_font.hpp"
#include "font_fixtures.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

using font::render_text_mask;

// WenQuanYi Micro Hei: ascender 1918, descender −483, so px 2401 is one pixel per font unit.
const font::ScalableFont& wqy() {
    static const auto font = font::load_font_file(test::installed_font("wqy-microhei.ttc"), 0);
    EXPECT_NE(font, nullptr);
    return *font;
}

std::uint8_t at(const TextMask& mask, std::uint32_t x, std::uint32_t y) {
    return mask.data.at(std::size_t{y} * mask.width + x);
}

bool column_blank(const TextMask& mask, std::uint32_t x) {
    for (std::uint32_t y = 0; y < mask.height; ++y) {
        if (at(mask, x, y) != 0) return false;
    }
    return true;
}

bool row_blank(const TextMask& mask, std::uint32_t y) {
    for (std::uint32_t x = 0; x < mask.width; ++x) {
        if (at(mask, x, y) != 0) return false;
    }
    return true;
}

// px 2401 / 16 makes the scale exactly 1/16 pixel per font unit.
constexpr float kSixteenth = 2401.0f / 16.0f;

TEST(TextMask, PixelSizeIsTheHeightFromDescenderToAscender) {
    // 水 spans 120..1960 × −184..1656 font units.
    const TextMask mask = render_text_mask(wqy(), "水", kSixteenth);
    EXPECT_EQ(mask.data.size(), std::size_t{mask.width} * mask.height);
    EXPECT_EQ(mask.width, 123u - 7u);    // ceil(122.5) − floor(7.5)
    EXPECT_EQ(mask.height, 12u + 104u);  // ceil(11.5) − floor(−103.5)
    // The box is the outline's: ink reaches every edge of the mask.
    EXPECT_FALSE(row_blank(mask, 0));
    EXPECT_FALSE(row_blank(mask, mask.height - 1));
    EXPECT_FALSE(column_blank(mask, 0));
    EXPECT_FALSE(column_blank(mask, mask.width - 1));
    EXPECT_GT(std::count(mask.data.begin(), mask.data.end(), 255), 500);
}

TEST(TextMask, TextWithoutOutlinesFails) {
    for (const char* text : {"", " ", "   ", "\u200B", "\u3000 \u200B"}) {
        EXPECT_EQ(test::error_message([&] { render_text_mask(wqy(), text, 30); }),
                  "水印文字没有可绘制的字形")
            << text;
    }
}

TEST(TextMask, ZeroSizeGivesOneBlankPixel) {
    const TextMask mask = render_text_mask(wqy(), "水印", 0);
    EXPECT_EQ(mask.width, 1u);
    EXPECT_EQ(mask.height, 1u);
    EXPECT_EQ(mask.data, std::vector<std::uint8_t>{0});
}

TEST(TextMask, ALeadingSpaceAddsNoBlankColumns) {
    const TextMask plain = render_text_mask(wqy(), "水", 50);
    const TextMask spaced = render_text_mask(wqy(), "  水", 50);
    EXPECT_EQ(spaced.width, plain.width);
    EXPECT_EQ(spaced.height, plain.height);
    EXPECT_EQ(spaced.data, plain.data);
}

std::uint32_t longest_blank_run(const TextMask& mask) {
    std::uint32_t longest = 0, run = 0;
    for (std::uint32_t x = 0; x < mask.width; ++x) {
        run = column_blank(mask, x) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST(TextMask, InnerSpacesWidenTheGapAndStayBlank) {
    // A space advances 532 / 16 = 33.25 pixels.
    const TextMask one = render_text_mask(wqy(), "水 水", kSixteenth);
    const TextMask four = render_text_mask(wqy(), "水    水", kSixteenth);
    EXPECT_NEAR(double(four.width) - one.width, 3 * 33.25, 1.0);
    EXPECT_NEAR(double(longest_blank_run(four)) - longest_blank_run(one), 3 * 33.25, 2.0);
    EXPECT_GE(longest_blank_run(one), 33u);
}

TEST(TextMask, AGlyphLeftOfItsPenStartsTheMask) {
    // "j" spans −68..373 font units and advances 530.
    const TextMask mask = render_text_mask(wqy(), "j", kSixteenth);
    EXPECT_EQ(mask.width, 24u + 5u);  // ceil(23.3125) − floor(−4.25)
    EXPECT_FALSE(column_blank(mask, 0));
    const TextMask two = render_text_mask(wqy(), "jj", kSixteenth);
    EXPECT_EQ(two.width, 63u);  // ceil(33.125 + 24 − (−5))
    EXPECT_FALSE(column_blank(two, 0));
}

TEST(TextMask, OverlappingGlyphsAddTheirCoverageUpTo255) {
    // U+0301 (combining acute) has no advance: the second one lands exactly on the first.
    const TextMask single = render_text_mask(wqy(), "\u0301", 80);
    const TextMask twice = render_text_mask(wqy(), "\u0301\u0301", 80);
    ASSERT_EQ(twice.width, single.width);
    ASSERT_EQ(twice.height, single.height);
    int partial = 0;
    for (std::size_t i = 0; i < single.data.size(); ++i) {
        EXPECT_EQ(twice.data[i], std::min(255, 2 * single.data[i])) << i;
        partial += single.data[i] > 0 && single.data[i] < 128;
    }
    EXPECT_GT(partial, 5);
    EXPECT_GT(std::count(single.data.begin(), single.data.end(), 255), 10);
}

TEST(TextMask, ASolidGlyphIsFullyCoveredInside) {
    const TextMask mask = render_text_mask(wqy(), "\u2588", 100);
    for (std::uint32_t y = 2; y + 2 < mask.height; ++y) {
        for (std::uint32_t x = 2; x + 2 < mask.width; ++x) ASSERT_EQ(at(mask, x, y), 255);
    }
}

// Spans are positioned in 16-bit numbers, so very wide glyphs are drawn in strips.
TEST(TextMask, AGlyphWiderThanAStripIsDrawnWhole) {
    // The em dash spans 82..1966 × 465..633 font units; at 10.3 pixels a unit its ends fall
    // inside pixels (844.6 and 20249.8), so a strip drawn at the wrong place shows.
    const TextMask mask = render_text_mask(wqy(), "\u2014", 2401.0f * 10.3f);
    ASSERT_EQ(mask.width, 20250u - 844u);
    const std::uint32_t middle = mask.height / 2;
    EXPECT_NEAR(at(mask, 0, middle), 0.4 * 255, 2);
    EXPECT_NEAR(at(mask, mask.width - 1, middle), 0.8 * 255, 2);
    for (std::uint32_t x = 1; x + 1 < mask.width; ++x) ASSERT_EQ(at(mask, x, middle), 255) << x;
}

TEST(TextMask, AnUnreasonableSizeFailsWithAnError) {
    for (float px : {1e6f, 4294967295.0f}) {
        const std::string message =
            test::error_message([&] { render_text_mask(wqy(), "水印", px); });
        EXPECT_EQ(message.rfind("水印文字尺寸过大: ", 0), 0u) << message;
    }
}

TEST(TextMask, RenderingsMayShareTheFont) {
    const TextMask expected = render_text_mask(wqy(), "水印 Pixmarl", 40);
    std::vector<TextMask> masks(8);
    std::vector<std::thread> threads;
    for (TextMask& mask : masks) {
        threads.emplace_back([&mask] {
            for (int i = 0; i < 20; ++i) mask = render_text_mask(wqy(), "水印 Pixmarl", 40);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const TextMask& mask : masks) EXPECT_EQ(mask.data, expected.data);
}

}  // namespace
}  // namespace pixmarl
