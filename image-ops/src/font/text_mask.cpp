// One line of text into a coverage mask. The layout is ours (pixel size = ascender-to-descender
// height, no kerning, every glyph at a whole pixel); FreeType's smooth rasteriser turns each
// scaled outline into coverage, which goes straight into the mask through span callbacks.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "font/freetype.hpp"
#include "font/system_font.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {
namespace font {
namespace {

// The largest mask drawn: its RGBA overlay then stays within the budget of a decoded image.
constexpr std::uint64_t kMaxMaskPixels = kDecodeLimitBytes / 4;

// FreeType reports span positions as 16-bit numbers, so wide glyphs are drawn in strips (of a
// width any ordinary glyph fits in).
constexpr std::int64_t kStripWidth = 4096;

// Float to integer the saturating way: NaN gives 0, values beyond the range its ends.
std::int32_t trunc_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::uint32_t trunc_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

std::int64_t trunc_i64(float v) {
    if (std::isnan(v)) return 0;
    if (v <= -9.2e18f) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9.2e18f) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

// One drawn glyph: its pixel box as if it stood at the origin, and the pen position.
struct GlyphRecord {
    FT_UInt glyph;
    float left, top, right, bottom;
    float pen_x;
};

// Loads the glyph's outline in font units into the face's slot. Its control box when it has
// contours and a box of some area, else nothing.
std::optional<FT_BBox> load_outline(FT_Face face, FT_UInt glyph) {
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0) {
        return std::nullopt;
    }
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    if (box.xMin >= box.xMax || box.yMin >= box.yMax) return std::nullopt;
    return box;
}

float unscaled_advance(FT_Face face, FT_UInt glyph) {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0.0f;
    return static_cast<float>(advance);
}

Error too_large_error(std::uint64_t width, std::uint64_t height) {
    return Error("水印文字尺寸过大: " + std::to_string(width) + "x" + std::to_string(height));
}

// Where a glyph's raster lands in the mask.
struct CoverageTarget {
    TextMask* mask;
    std::int64_t column;      // mask column of the current strip's first raster column
    std::int64_t bottom_row;  // mask row of the raster's last row (FreeType counts rows upward)
};

// Adds one rasterised row of coverage into the mask, capped at 255; what falls outside the
// mask is dropped.
void add_glyph_coverage(int y, int count, const FT_Span* spans, void* user) {
    auto& target = *static_cast<CoverageTarget*>(user);
    TextMask& mask = *target.mask;
    const std::int64_t row = target.bottom_row - y;
    if (row < 0 || row >= std::int64_t{mask.height}) return;
    std::uint8_t* line = mask.data.data() + static_cast<std::size_t>(row) * mask.width;
    for (int i = 0; i < count; ++i) {
        const std::int64_t start = std::max<std::int64_t>(0, target.column + spans[i].x);
        const std::int64_t end =
            std::min<std::int64_t>(mask.width, target.column + spans[i].x + spans[i].len);
        const unsigned coverage = spans[i].coverage;
        for (std::int64_t x = start; x < end; ++x) {
            line[x] = static_cast<std::uint8_t>(std::min(255u, line[x] + coverage));
        }
    }
}

// Rasterises the glyph's outline, scaled by s with y pointing down and shifted so that its pixel
// box starts at (0, 0), and adds it at mask position (column, row).
void draw_glyph(FT_Library library, FT_Face face, const GlyphRecord& glyph, float s,
                std::int64_t column, std::int64_t row, TextMask& mask) {
    const std::int64_t width = trunc_i64(glyph.right - glyph.left);
    const std::int64_t height = trunc_i64(glyph.bottom - glyph.top);
    if (width <= 0 || height <= 0 || !load_outline(face, glyph.glyph)) return;

    // FreeType's y axis points up, so the raster's bottom edge is y = 0: font y maps to
    // y·s + bottom, which is the height minus the downward raster position −y·s − top.
    FT_Outline& outline = face->glyph->outline;
    for (int i = 0; i < outline.n_points; ++i) {
        const float x = static_cast<float>(outline.points[i].x) * s - glyph.left;
        const float y = static_cast<float>(outline.points[i].y) * s + glyph.bottom;
        outline.points[i].x = std::lround(x * 64.0f);
        outline.points[i].y = std::lround(y * 64.0f);
    }
    // Coverage is the magnitude of the accumulated signed area, capped: the non-zero rule.
    outline.flags &= ~FT_OUTLINE_EVEN_ODD_FILL;

    CoverageTarget target{&mask, column, row + height - 1};
    FT_Raster_Params params{};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = add_glyph_coverage;
    params.user = &target;
    for (std::int64_t strip = 0; strip < width; strip += kStripWidth) {
        target.column = column + strip;
        params.clip_box = {0, 0, static_cast<FT_Pos>(std::min(kStripWidth, width - strip)),
                           static_cast<FT_Pos>(height)};
        // FreeType refuses outlines beyond ±2^18 pixels; only absurd sizes get there.
        if (FT_Outline_Render(library, &outline, &params) != 0) {
            throw too_large_error(mask.width, mask.height);
        }
        FT_Outline_Translate(&outline, -kStripWidth * 64, 0);
    }
}

}  // namespace

TextMask render_text_mask(const ScalableFont& font, std::string_view text, float px) {
    FreeTypeFace& freetype = font.freetype();
    const std::lock_guard<std::mutex> lock(freetype.mutex);
    FT_Face face = freetype.face.get();
    const float s = px / static_cast<float>(font.ascent() - font.descent());

    // Lay out the line: no kerning, no line breaks; every character moves the pen.
    std::vector<GlyphRecord> glyphs;
    float pen_x = 0.0f;
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8_char(text, at);
        at += c.length;
        const FT_UInt glyph = FT_Get_Char_Index(face, c.code);
        if (std::optional<FT_BBox> box = load_outline(face, glyph)) {
            glyphs.push_back({glyph, std::floor(static_cast<float>(box->xMin) * s),
                              std::floor(-static_cast<float>(box->yMax) * s),
                              std::ceil(static_cast<float>(box->xMax) * s),
                              std::ceil(-static_cast<float>(box->yMin) * s), pen_x});
        }
        pen_x += unscaled_advance(face, glyph) * s;
    }
    if (glyphs.empty()) throw Error("水印文字没有可绘制的字形");

    float min_x = glyphs[0].left + glyphs[0].pen_x, max_x = glyphs[0].right + glyphs[0].pen_x;
    float min_y = glyphs[0].top, max_y = glyphs[0].bottom;
    for (const GlyphRecord& g : glyphs) {
        min_x = std::min(min_x, g.left + g.pen_x);
        max_x = std::max(max_x, g.right + g.pen_x);
        min_y = std::min(min_y, g.top);
        max_y = std::max(max_y, g.bottom);
    }

    TextMask mask;
    mask.width = trunc_u32(std::max(1.0f, std::ceil(max_x - min_x)));
    mask.height = trunc_u32(std::max(1.0f, std::ceil(max_y - min_y)));
    const std::uint64_t pixels = std::uint64_t{mask.width} * mask.height;
    if (pixels > kMaxMaskPixels) throw too_large_error(mask.width, mask.height);
    try {
        mask.data.assign(static_cast<std::size_t>(pixels), 0);
    } catch (const std::bad_alloc&) {
        throw too_large_error(mask.width, mask.height);
    }

    const std::int64_t origin_x = trunc_i32(min_x);
    const std::int64_t origin_y = trunc_i32(min_y);
    for (const GlyphRecord& g : glyphs) {
        draw_glyph(freetype.library.get(), face, g, s, trunc_i32(g.left + g.pen_x) - origin_x,
                   trunc_i32(g.top) - origin_y, mask);
    }
    return mask;
}

}  // namespace font

TextMask render_text_mask(std::string_view text, float px) {
    const std::shared_ptr<const font::ScalableFont> font = font::system_font();
    if (!font) throw Error("系统未找到可用字体");
    return font::render_text_mask(*font, text, px);
}

}  // namespace pixmarl
