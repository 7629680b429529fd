/*
 * Checks watermarking from the inside outward, starting with position names, placing and blending,
 * then font size, colour and mask alpha, then the text and logo watermarks, and last the operation
 * that writes a file. Images with known pixels go through one step and are compared byte by byte,
 * or as the rectangle that changed. Later expectations build on earlier ones, so new rounding or
 * clipping in place_overlay also shows in the text and logo tests. The pixel helpers read four
 * bytes per pixel, so an image of another type must be converted to Rgba8 before it is compared.
 */
#include "pixmarl/watermark.hpp"

#include <array>

#include "ops/watermark_text.hpp"
#include "pixmarl/font.hpp"
#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Pixel = std::array<std::uint8_t, 4>;

// Valid for Rgba8 images alone, with x and y inside them, since nothing here checks the type or
// the bounds. The column is widened to size_t before the multiplication so that the byte offset
// cannot wrap at 32 bits.
Pixel pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.row(y) + std::size_t{x} * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Writes straight into the row, under the same conditions as pixel_at: four bytes per pixel and
// coordinates inside the image.
void set_pixel(Image& image, std::uint32_t x, std::uint32_t y, Pixel value) {
    std::copy(value.begin(), value.end(), image.row(y) + std::size_t{x} * 4);
}

// The channels are converted to double by hand because a braced list does not accept a
// non-constant integer where a double is wanted.
Image solid_rgba(std::uint32_t width, std::uint32_t height, Pixel value) {
    return test::make_solid_image(
        width, height, PixelType::Rgba8,
        {double(value[0]), double(value[1]), double(value[2]), double(value[3])});
}

// The smallest box holding every pixel where the two images differ: {x, y, width, height}.
std::array<std::int64_t, 4> changed_box(const Image& before, const Image& after) {
    // The box starts inside out, with the minimum at the far edges and the maximum at -1, so the
    // first differing pixel sets all four sides. Signed 64-bit values make the -1 possible. The
    // loop runs over the size of after, so before must be at least as large.
    std::int64_t x0 = after.width(), y0 = after.height(), x1 = -1, y1 = -1;
    for (std::uint32_t y = 0; y < after.height(); ++y) {
        for (std::uint32_t x = 0; x < after.width(); ++x) {
            if (pixel_at(before, x, y) != pixel_at(after, x, y)) {
                x0 = std::min<std::int64_t>(x0, x);
                y0 = std::min<std::int64_t>(y0, y);
                x1 = std::max<std::int64_t>(x1, x);
                y1 = std::max<std::int64_t>(y1, y);
            }
        }
    }
    // x1 still at -1 means no pixel differed. The zero width tells this apart from a single change
    // at the origin, which gives {0, 0, 1, 1}.
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// --- positions --------------------------------------------------------------------------------

TEST(WatermarkPosition, ParsesTheNineCellsExactly) {
    const char* texts[] = {"tl", "tc", "tr", "ml", "c", "mr", "bl", "bc", "br"};
    // The cast ties the order of the texts to the order of the enumerators, row by row from the
    // top left. Reordering WatermarkPos breaks this test and the cell arithmetic in the next one.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(parse_watermark_pos(texts[i]), static_cast<WatermarkPos>(i)) << texts[i];
    }
    // Matching is exact: case is not folded, blanks are not trimmed and longer words are not
    // accepted. The message ends with the input just as it came in, blanks included.
    for (const char* bad : {"TL", " tl", "br ", "", "center", "右下"}) {
        EXPECT_EQ(test::error_message([&] { parse_watermark_pos(bad); }),
                  std::string("水印位置应为九宫格 tl/tc/tr/ml/c/mr/bl/bc/br，收到: ") + bad);
    }
}

// The near side sits at the margin, the far side at size - overlay - margin, and the centre at
// (size - overlay) / 2 without the margin. For the 11 × 8 canvas with margin 2 the columns are 2,
// 7 / 2 = 3 and 11 - 4 - 2 = 5, and the rows are 2, 5 / 2 = 2 and 8 - 3 - 2 = 3.
TEST(PlaceOverlay, PutsTheOverlayInItsCellOnOddAndEvenSizes) {
    struct Layout {
        std::uint32_t width, height, margin;
        std::array<std::int64_t, 3> columns;  // x for left, centre, right
        std::array<std::int64_t, 3> rows;     // y for top, middle, bottom
    };
    // A 4 × 3 overlay. 11 − 4 = 7 and 8 − 3 = 5 are odd: the centre is cut toward zero.
    const Layout layouts[] = {
        {11, 8, 2, {2, 3, 5}, {2, 2, 3}},
        {10, 9, 1, {1, 3, 5}, {1, 3, 5}},
        {12, 7, 0, {0, 4, 8}, {0, 2, 4}},
    };
    const Image overlay = solid_rgba(4, 3, {200, 10, 20, 255});
    for (const Layout& layout : layouts) {
        const Image canvas = solid_rgba(layout.width, layout.height, {1, 2, 3, 255});
        for (int cell = 0; cell < 9; ++cell) {
            // The cell number counts row by row, so cell 5 (mr) takes column 5 % 3 = 2 and row 5 /
            // 3 = 1. Working on a clone keeps canvas as the untouched side of the comparison.
            const Image out = place_overlay(canvas.clone(), overlay,
                                            static_cast<WatermarkPos>(cell), layout.margin);
            const std::array<std::int64_t, 4> expected = {layout.columns[cell % 3],
                                                          layout.rows[cell / 3], 4, 3};
            // The overlay is opaque and differs from the canvas colour, so the changed box is
            // exactly the rectangle it was drawn in.
            EXPECT_EQ(changed_box(canvas, out), expected)
                << layout.width << "x" << layout.height << " cell " << cell;
        }
    }
}

TEST(PlaceOverlay, ClipsAtTheRightAndBottomAndStartsAtZeroWhenItWouldBeOutside) {
    // Each overlay column has its own colour, to see which columns are drawn.
    Image overlay(14, 5, PixelType::Rgba8);
    // The largest red value is 13 * 10 = 130, which fits a byte. The constant blue of 7 makes even
    // overlay pixel (0, 0) differ from the black canvas.
    for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 14; ++x) {
            set_pixel(overlay, x, y, {std::uint8_t(x * 10), std::uint8_t(y), 7, 255});
        }
    }
    const Image canvas = solid_rgba(10, 4, {0, 0, 0, 255});

    // Wider than the image at tr, taller at bl, both at c: the outside side starts at 0 and is
    // cut at the far edge; the other side keeps its margin.
    const std::pair<WatermarkPos, std::array<std::uint32_t, 2>> cases[] = {
        {WatermarkPos::TR, {0, 3}}, {WatermarkPos::BL, {3, 0}}, {WatermarkPos::C, {0, 0}}};
    // With margin 3, tr would start at x = 10 - 14 - 3 = -7 and is moved to 0, while y stays at 3,
    // so one overlay row is visible. At bl, y = 4 - 5 - 3 = -4 becomes 0 and x stays at 3, so
    // overlay columns 0 to 6 are visible.
    for (const auto& [pos, origin] : cases) {
        const Image out = place_overlay(canvas.clone(), overlay, pos, 3);
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 10; ++x) {
                // The subtraction is unsigned and would wrap left of or above the origin. The
                // conditional evaluates it just for pixels the overlay covers.
                const Pixel expected = x >= origin[0] && y >= origin[1]
                                           ? pixel_at(overlay, x - origin[0], y - origin[1])
                                           : Pixel{0, 0, 0, 255};
                ASSERT_EQ(pixel_at(out, x, y), expected)
                    << static_cast<int>(pos) << ": " << x << "," << y;
            }
        }
    }
    // A margin beyond the image at tl leaves everything as it was.
    const Image far = place_overlay(canvas.clone(), overlay, WatermarkPos::TL, 10);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(changed_box(canvas, far), (std::array<std::int64_t, 4>{0, 0, 0, 0}));
    // br with a margin larger than the room left: the overlay starts at the top left corner.
    const Image small = solid_rgba(2, 2, {9, 9, 9, 255});
    const Image corner = place_overlay(canvas.clone(), small, WatermarkPos::BR, 9);
    // Both starts come out negative, 10 - 2 - 9 = -1 and 4 - 2 - 9 = -7, and are raised to 0, so
    // the overlay is still drawn whole.
    EXPECT_EQ(changed_box(canvas, corner), (std::array<std::int64_t, 4>{0, 0, 2, 2}));
}

// The result alpha is over + under * (1 - over), and the colours are weighted by alpha and divided
// by that result. In the second case the alphas are about 0.251 and 0.502, giving 0.627, which
// times 255 is 159.87 and is cut to 159. Red is (200 * 0.251 + 10 * 0.376) / 0.627 = 86.06, cut to
// 86. In the first case the float sum lands just under 1, hence 254 and not 255. Rounding to
// nearest would break these bytes.
TEST(PlaceOverlay, BlendsStraightAlphaInFloatCutTowardZero) {
    // Expected bytes worked out in single precision, step by step as the formula reads.
    struct Case {
        Pixel under, over, expected;
    };
    const Case cases[] = {
        {{10, 20, 30, 255}, {200, 100, 50, 128}, {105, 60, 40, 254}},
        {{10, 20, 30, 128}, {200, 100, 50, 64}, {86, 52, 38, 159}},
        {{0, 0, 0, 0}, {200, 100, 50, 77}, {200, 100, 50, 77}},
        {{255, 255, 255, 255}, {0, 0, 0, 1}, {254, 254, 254, 255}},
        {{90, 80, 70, 60}, {1, 2, 3, 0}, {90, 80, 70, 60}},
        {{90, 80, 70, 60}, {1, 2, 3, 255}, {1, 2, 3, 255}},
    };
    for (const Case& c : cases) {
        // The single overlay pixel lands at (3 - 1) / 2 = 1 on both axes. The corner checked below
        // lies outside it and must keep its bytes, with no round trip through float changing them.
        const Image out =
            place_overlay(solid_rgba(3, 3, c.under), solid_rgba(1, 1, c.over), WatermarkPos::C, 0);
        EXPECT_EQ(pixel_at(out, 1, 1), c.expected);
        EXPECT_EQ(pixel_at(out, 0, 0), c.under);
    }
}

TEST(PlaceOverlay, GivesEightBitRgbaWhateverTheTypes) {
    // 16-bit white must scale down to 255 instead of losing its high byte, and both inputs lack an
    // alpha channel, so they count as opaque.
    const Image grey = test::make_solid_image(4, 4, PixelType::L16, {65535});
    const Image overlay = test::make_solid_image(1, 1, PixelType::Rgb8, {0, 0, 255});
    const Image out = place_overlay(grey.clone(), overlay, WatermarkPos::TL, 1);
    ASSERT_EQ(out.type(), PixelType::Rgba8);
    EXPECT_EQ(pixel_at(out, 1, 1), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(pixel_at(out, 0, 0), (Pixel{255, 255, 255, 255}));
}

// --- the text watermark -----------------------------------------------------------------------

TEST(TextWatermark, PixelSizeFollowsTheImageHeightUnlessGiven) {
    // Without a given size the height is divided by 26 and held between 14 and 120: 1300 gives 50,
    // 260 gives 10 and is raised to 14, and 5200 gives 200 and is lowered to 120. A given size
    // skips both limits, so 0 and 500 pass through as they are.
    struct Case {
        std::optional<std::uint32_t> given;
        std::uint32_t height, expected;
    };
    const Case cases[] = {
        {std::nullopt, 260, 14},
        {std::nullopt, 0, 14},
        {std::nullopt, 1300, 50},
        {std::nullopt, 2600, 100},
        {std::nullopt, 3145, 120},
        {std::nullopt, 5200, 120},
        {0, 5200, 0},
        {500, 10, 500},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_pixel_size(c.given, c.height), c.expected) << c.height;
    }
}

TEST(TextWatermark, ReadsHexColours) {
    // Surrounding white space goes first, the full-width space U+3000 included, then the leading #
    // signs. Three digits are doubled, so F0a reads as FF 00 AA, or 255, 0, 170. Each pair is
    // parsed as a number that may carry a plus sign, which is why +f gives 15.
    const std::pair<const char*, Rgb> good[] = {
        {"#FFF", {255, 255, 255}},           {"ffffff", {255, 255, 255}},
        {"##0a0b0c", {10, 11, 12}},          {" \t0a0b0c \n", {10, 11, 12}},
        {"\u3000#F0a\u3000", {255, 0, 170}}, {"+f+f+f", {15, 15, 15}},
    };
    for (const auto& [text, rgb] : good) EXPECT_EQ(parse_hex_color(text), rgb) << text;

    const std::string color_message = "颜色应为十六进制 RGB，如 ffffff，收到: ";
    // The length is counted in bytes after trimming and must be 3 or 6, while the message shows
    // the text before trimming. Channels are read in the order red, green, blue, and the first
    // failure decides the message. The three-character "++f" is doubled first, so its red part is
    // "++", which holds no digit.
    const std::pair<const char*, std::string> bad[] = {
        {"abcd", color_message + "abcd"},
        {"", color_message},
        {" ## ", color_message + " ## "},
        {"水印", color_message + "水印"},            // six bytes, cut inside characters
        {"ab水a", color_message + "ab水a"},          // green would start inside 水
        {"zz水a", "invalid digit found in string"},  // red fails first
        {"zzzzzz", "invalid digit found in string"},
        {"-fffff", "invalid digit found in string"},
        {"++f", "invalid digit found in string"},
        {"f f", "invalid digit found in string"},
    };
    for (const auto& [text, message] : bad) {
        EXPECT_EQ(test::error_message([&] { parse_hex_color(text); }), message) << text;
    }
    // Shown whole, a NUL as \0: the message would end there.
    EXPECT_EQ(test::error_message([&] { parse_hex_color(std::string("fff\0", 4)); }),
              color_message + "fff\\0");
}

TEST(TextWatermark, OverlayAlphaIsCoverageTimesOpacityRounded) {
    // The mask holds one coverage byte per pixel, row by row, so data must have width * height
    // entries, here 7.
    TextMask mask;
    mask.data = {0, 1, 2, 127, 128, 254, 255};
    mask.width = 7;
    mask.height = 1;
    // Expected values worked out in single precision.
    const std::pair<float, std::array<int, 6>> cases[] = {
        {1.0f, {1, 2, 127, 128, 254, 255}},
        {0.5f, {1, 1, 64, 64, 127, 128}},
        {0.3f, {0, 1, 38, 38, 76, 77}},
        {0.05f, {0, 0, 6, 6, 13, 13}},
    };
    // Halves round up: at opacity 0.5, coverage 127 gives 63.5 and becomes 64, and 255 gives 127.5
    // and becomes 128.
    for (const auto& [opacity, alphas] : cases) {
        const Image overlay = text_overlay(mask, {9, 8, 7}, opacity);
        ASSERT_EQ(overlay.type(), PixelType::Rgba8);
        // Zero coverage leaves the whole pixel zero, colour included. A covered pixel whose alpha
        // rounds to 0, such as coverage 1 at opacity 0.3, still carries the text colour.
        EXPECT_EQ(pixel_at(overlay, 0, 0), (Pixel{0, 0, 0, 0}));
        for (std::uint32_t x = 1; x < 7; ++x) {
            EXPECT_EQ(pixel_at(overlay, x, 0), (Pixel{9, 8, 7, std::uint8_t(alphas[x - 1])}))
                << opacity << " " << x;
        }
    }
    // The opacity is held between 0.05 and 1, so an opacity of 0 still draws a faint mark instead
    // of none.
    EXPECT_EQ(clamp_opacity(0.0f), 0.05f);
    EXPECT_EQ(clamp_opacity(2.0f), 1.0f);
    EXPECT_EQ(clamp_opacity(0.4f), 0.4f);
}

TEST(TextWatermark, DrawsTheColouredTextInItsCell) {
    const Image photo = test::make_solid_image(300, 260, PixelType::Rgb8, {40, 50, 60});
    TextWatermark style{
        "  \u2588水印 Pixmarl \u3000", "#f00", std::nullopt, 2.0f, 10, WatermarkPos::BR};
    const Image out = apply_text_watermark(photo, style);
    ASSERT_EQ(out.type(), PixelType::Rgba8);

    // 260 / 26 = 10, raised to 14; the trimmed text is drawn (the full block gives pixels of
    // full coverage even at this size).
    const TextMask mask = render_text_mask("\u2588水印 Pixmarl", 14.0f);
    // The mask is rendered again because its size depends on the font. Both subtractions are
    // unsigned and rely on the mask fitting inside the photo with its margin of 10.
    const std::uint32_t left = 300 - mask.width - 10, top = 260 - mask.height - 10;
    // The photo is Rgb8, three bytes per pixel, and changed_box would read it wrongly without this
    // conversion.
    const Image before = convert_pixels(photo, PixelType::Rgba8);
    const std::array<std::int64_t, 4> box = changed_box(before, out);
    // The bounds are inequalities because the outer rows and columns of the mask may have no
    // coverage, which makes the changed box smaller than the mask. The far limits are 300 - 10 =
    // 290 and 260 - 10 = 250.
    EXPECT_GE(box[0], left);
    EXPECT_GE(box[1], top);
    EXPECT_LE(box[0] + box[2], 290);
    EXPECT_LE(box[1] + box[3], 250);
    int full = 0;
    for (std::uint32_t y = 0; y < mask.height; ++y) {
        for (std::uint32_t x = 0; x < mask.width; ++x) {
            const std::uint8_t m = mask.data[std::size_t{y} * mask.width + x];
            const Pixel p = pixel_at(out, left + x, top + y);
            // Full and zero coverage have exact results, the pure text colour and the untouched
            // photo. Partly covered pixels are blends and are left out here.
            if (m == 255) {
                ++full;
                EXPECT_EQ(p, (Pixel{255, 0, 0, 255}));  // opacity 2 is used as 1
            } else if (m == 0) {
                EXPECT_EQ(p, (Pixel{40, 50, 60, 255}));
            }
        }
    }
    // Without this count the loop could pass even if no pixel had reached full coverage.
    EXPECT_GT(full, 20);
}

// A given size of 0 differs from no size at all: it is not raised to 14, and the call succeeds
// with an unchanged picture, converted to Rgba8.
TEST(TextWatermark, ZeroFontSizeChangesNoPixel) {
    const Image photo = test::make_test_image(40, 30, PixelType::Rgb8);
    const Image out = apply_text_watermark(photo, {"水印", "fff", 0u, 1.0f, 0, WatermarkPos::TL});
    EXPECT_EQ(test::max_channel_difference(out, convert_pixels(photo, PixelType::Rgba8)), 0);
}

// Where two inputs are bad at once, the message shows which check runs first. Empty text is
// reported before a bad colour, and so is text without outlines. The colour errors appear once the
// text can be drawn.
TEST(TextWatermark, FailsInTheOrderTextFontColour) {
    const Image photo = test::make_solid_image(50, 50, PixelType::Rgb8, {0, 0, 0});
    const auto message = [&](const char* text, const char* color,
                             std::optional<std::uint32_t> size) {
        return test::error_message([&] {
            apply_text_watermark(photo, {text, color, size, 1.0f, 0, WatermarkPos::C});
        });
    };
    EXPECT_EQ(message(" \u3000\t", "fff", std::nullopt), "水印文字为空");
    EXPECT_EQ(message("", "nonsense", std::nullopt), "水印文字为空");
    // U+200B is no white space but has no outline.
    EXPECT_EQ(message("\u200B", "nonsense", std::nullopt), "水印文字没有可绘制的字形");
    EXPECT_EQ(message("水印", "abcd", std::nullopt), "颜色应为十六进制 RGB，如 ffffff，收到: abcd");
    EXPECT_EQ(message("水印", "zzzzzz", std::nullopt), "invalid digit found in string");
    // A size whose mask cannot be held fails instead of ending the program.
    EXPECT_EQ(message("水印", "fff", 4294967295u).rfind("水印文字尺寸过大: ", 0), 0u);
}

// --- the logo watermark -----------------------------------------------------------------------

fs::path write_png(const fs::path& path, const Image& image) {
    // PNG is lossless, so the logo's colours and alpha reach the code under test exactly as the
    // test set them. The path is returned so that a logo can be written and named in one
    // expression.
    save_image(image, path, OutFormat::Png, std::nullopt);
    return path;
}

TEST(LogoWatermark, ShrinksAWideLogoToTheFractionOfTheImageWidth) {
    struct Case {
        std::uint32_t logo_width, logo_height, width, height;
        float fraction;
        WatermarkPos pos;
        std::array<std::int64_t, 4> box;
    };
    // A logo wider than image width * fraction is shrunk to that width, and its height follows in
    // proportion, rounded. So 400 × 100 on 1000 at 0.25 becomes 250 wide and 62.5, rounded to 63,
    // high. In the last case the fraction 7 counts as 1, and 30 × 10 becomes 20 × 6.67, rounded to
    // 7.
    const Case cases[] = {
        // 250 × 63: taller than the image, so it starts at the top and is cut at the bottom.
        {400, 100, 1000, 40, 0.25f, WatermarkPos::BR, {750, 0, 250, 40}},
        // 3 × 0.05 = 0.15 pixels is still one pixel.
        {10, 10, 3, 3, 0.05f, WatermarkPos::TL, {0, 0, 1, 1}},
        // Not wider than 1000 × 0.25: kept; the fraction is used at most 1.
        {250, 20, 1000, 40, 0.25f, WatermarkPos::TL, {0, 0, 250, 20}},
        {30, 10, 20, 10, 7.0f, WatermarkPos::TL, {0, 0, 20, 7}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path logo = write_png(
            dir / "logo.png", solid_rgba(c.logo_width, c.logo_height, {0, 128, 255, 255}));
        const Image photo = solid_rgba(c.width, c.height, {255, 255, 255, 255});
        const Image out = apply_logo_watermark(photo, {logo, c.fraction, 1.0f, 0, c.pos});
        EXPECT_EQ(changed_box(photo, out), c.box) << c.logo_width << " on " << c.width;
        // Resampling a solid colour must give the same colour back, even at the corner where the
        // filter reaches past the logo's edge.
        EXPECT_EQ(pixel_at(out, c.box[0], c.box[1]), (Pixel{0, 128, 255, 255}));
    }
}

// The logo is 100 wide and the limit is 1000 * 0.25 = 250, so it is neither shrunk nor enlarged,
// and its pixels can be compared one to one at the margin offset of 5.
TEST(LogoWatermark, LeavesANarrowLogoAsItIs) {
    TempDir dir;
    const Image pattern = test::make_test_image(100, 50, PixelType::Rgba8);
    const fs::path logo = write_png(dir / "logo.png", pattern);
    const Image photo = solid_rgba(1000, 200, {0, 0, 0, 0});
    const Image out = apply_logo_watermark(photo, {logo, 0.25f, 1.0f, 5, WatermarkPos::TL});
    // On a transparent canvas a logo pixel comes through with its own colour and alpha.
    int compared = 0;
    for (std::uint32_t y = 0; y < 50; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const Pixel expected = pixel_at(pattern, x, y);
            // Pixels with partial alpha go through the float blend, where cutting can shift a
            // byte, so they are left out. A logo pixel with alpha 0 leaves the canvas as it was,
            // so zeros are expected there, not the logo's colour.
            if (expected[3] == 255 || expected[3] == 0) {
                EXPECT_EQ(pixel_at(out, x + 5, y + 5),
                          (expected[3] ? expected : Pixel{0, 0, 0, 0}));
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0);
    // The logo covers columns 5 to 104, but column 5 shows no change, which leaves 6 to 104, or 99
    // columns.
    EXPECT_EQ(changed_box(photo, out)[2], 100 - 1);  // the first column is fully transparent
}

TEST(LogoWatermark, ScalesTheLogosAlphaByTheOpacity) {
    TempDir dir;
    Image pattern(6, 1, PixelType::Rgba8);
    const std::uint8_t alphas[] = {1, 3, 5, 100, 200, 255};
    for (std::uint32_t x = 0; x < 6; ++x) set_pixel(pattern, x, 0, {255, 255, 255, alphas[x]});
    const fs::path logo = write_png(dir / "logo.png", pattern);
    // On a transparent canvas the blended alpha is the logo's scaled alpha.
    const std::pair<float, std::array<int, 6>> cases[] = {
        {0.5f, {1, 2, 3, 50, 100, 128}},
        {0.3f, {0, 1, 2, 30, 60, 77}},
        {0.0f, {0, 0, 0, 5, 10, 13}},  // used as 0.05
        {2.0f, {1, 3, 5, 100, 200, 255}},
    };
    // Halves round up here too: at 0.5 an alpha of 5 gives 2.5 and becomes 3. The logo is as wide
    // as the canvas and the fraction is 1, so no resampling mixes neighbouring alphas.
    for (const auto& [opacity, expected] : cases) {
        const Image out = apply_logo_watermark(solid_rgba(6, 1, {0, 0, 0, 0}),
                                               {logo, 1.0f, opacity, 0, WatermarkPos::TL});
        for (std::uint32_t x = 0; x < 6; ++x) {
            EXPECT_EQ(pixel_at(out, x, 0)[3], expected[x]) << opacity << " " << x;
        }
    }
}

TEST(LogoWatermark, PassesOnTheLogosOpeningError) {
    TempDir dir;
    test::write_text(dir / "broken.png", "not a png");
    const Image photo = solid_rgba(10, 10, {0, 0, 0, 255});
    // A file that cannot be opened and one that cannot be decoded give different messages, and
    // both name the logo's path, not the photo's.
    EXPECT_EQ(
        test::error_message([&] {
            apply_logo_watermark(photo, {dir / "missing.png", 1.0f, 1.0f, 0, WatermarkPos::C});
        }),
        "无法打开文件: " + (dir / "missing.png").string());
    EXPECT_EQ(test::error_message([&] {
                  apply_logo_watermark(photo, {dir / "broken.png", 1.0f, 1.0f, 0, WatermarkPos::C});
              }),
              "图片解码失败: " + (dir / "broken.png").string());
}

// --- the operation ----------------------------------------------------------------------------

TEST(WatermarkOp, SavesInTheSourcesFormatUnderAFreeName) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const fs::path source =
        write_png(dir / "photo.png", test::make_test_image(64, 48, PixelType::Rgb8));
    const std::vector<std::uint8_t> source_bytes = test::read_bytes(source);
    // Taking the source's own name in the output folder forces the operation to choose
    // photo-2.png. The five bytes are read back at the end to show that the existing file was not
    // overwritten.
    test::write_text(dir / "out/photo.png", "taken");

    const TextWatermark text{"Pixmarl", "ffffff", 20u, 0.8f, 4, WatermarkPos::BR};
    const OutputFile file = watermark_op(source, dir / "out", text, std::nullopt, 50);
    EXPECT_EQ(file.path, dir / "out/photo-2.png");
    EXPECT_EQ(file.name, "photo-2.png");
    EXPECT_EQ(file.bytes, fs::file_size(file.path));
    // The quality of 50 passed above has no use for a PNG, and giving it leaves no note.
    EXPECT_FALSE(file.note.has_value());
    // The source had no alpha channel, but the watermarked image is Rgba8 and PNG keeps that,
    // hence srgba.
    EXPECT_EQ(test::identify(file.path, "%m %w %h %[channels]"), "PNG 64 48 srgba");
    EXPECT_EQ(test::read_bytes(source), source_bytes);
    EXPECT_EQ(test::read_bytes(dir / "out/photo.png"),
              (std::vector<std::uint8_t>{'t', 'a', 'k', 'e', 'n'}));
}

TEST(WatermarkOp, KeepsJpegSourcesJpegWithTheQuality) {
    TempDir dir;
    const fs::path source = dir / "photo.jpeg";
    save_image(test::make_test_image(64, 48, PixelType::Rgb8), source, OutFormat::Jpg, 90);
    const TextWatermark text{"水印", "000", std::nullopt, 1.0f, 0, WatermarkPos::C};
    const OutputFile given = watermark_op(source, dir.path(), text, std::nullopt, 50);
    // The output takes the extension jpg although the source ends in jpeg, so the first result
    // does not collide with the source in the same folder. The second run finds photo.jpg taken
    // and becomes photo-2.jpg.
    EXPECT_EQ(given.path, dir / "photo.jpg");
    EXPECT_EQ(test::identify(given.path, "%m %Q"), "JPEG 50");
    // With no quality given, JPEG is written at 92, not at the source's 90.
    const OutputFile fallback = watermark_op(source, dir.path(), text, std::nullopt, std::nullopt);
    EXPECT_EQ(fallback.path, dir / "photo-2.jpg");
    EXPECT_EQ(test::identify(fallback.path, "%m %Q"), "JPEG 92");
}

TEST(WatermarkOp, DrawsTheLogoOverTheText) {
    TempDir dir;
    const fs::path source = write_png(dir / "in.png", solid_rgba(60, 60, {0, 0, 0, 255}));
    const fs::path logo = write_png(dir / "logo.png", solid_rgba(60, 60, {0, 255, 0, 255}));
    const TextWatermark text{"\u2588", "f00", 40u, 1.0f, 0, WatermarkPos::C};
    const LogoWatermark cover{logo, 1.0f, 1.0f, 0, WatermarkPos::C};
    fs::create_directory(dir / "out");
    const OutputFile file = watermark_op(source, dir / "out", text, cover, std::nullopt);
    const Image out = open_image(file.path);
    // The opaque logo covers the whole picture, so the red block at the centre would show through
    // here if the text were drawn last.
    EXPECT_EQ(pixel_at(out, 30, 30), (Pixel{0, 255, 0, 255}));
}

TEST(WatermarkOp, WritesNothingWhenAStepFails) {
    TempDir dir;
    fs::create_directory(dir / "out");
    const fs::path source = write_png(dir / "in.png", solid_rgba(20, 20, {0, 0, 0, 255}));
    const TextWatermark text{"水印", "bad colour", std::nullopt, 1.0f, 0, WatermarkPos::C};
    EXPECT_EQ(
        test::error_message([&] { watermark_op(source, dir / "out", text, std::nullopt, {}); }),
        "颜色应为十六进制 RGB，如 ffffff，收到: bad colour");
    EXPECT_EQ(test::error_message(
                  [&] { watermark_op(dir / "none.png", dir / "out", text, std::nullopt, {}); }),
              "无法打开文件: " + (dir / "none.png").string());
    // Both failures, a bad colour after the source was opened and a source that does not exist,
    // must come before an output file is created.
    EXPECT_TRUE(test::list_folder(dir / "out").empty());
}

}  // namespace
}  // namespace pixmarl
