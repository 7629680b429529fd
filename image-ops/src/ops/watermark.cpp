// Watermarks in a nine-cell grid: the position texts, placing an overlay, and the per-file
// operation.
#include "pixmarl/watermark.hpp"

#include <algorithm>
#include <array>

#include "pixmarl/error.hpp"
#include "pixmarl/format.hpp"
#include "pixmarl/overlay.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl {

WatermarkPos parse_watermark_pos(std::string_view text) {
    static constexpr std::array<std::string_view, 9> kCells = {"tl", "tc", "tr", "ml", "c",
                                                               "mr", "bl", "bc", "br"};
    for (std::size_t i = 0; i < kCells.size(); ++i) {
        if (text == kCells[i]) return static_cast<WatermarkPos>(i);
    }
    throw Error("水印位置应为九宫格 tl/tc/tr/ml/c/mr/bl/bc/br，收到: " + shown_text(text));
}

Image place_overlay(Image image, const Image& overlay, WatermarkPos pos, std::uint32_t margin) {
    Image canvas = to_pixel_type(std::move(image), PixelType::Rgba8);
    Image converted;
    const Image* top = &overlay;
    if (overlay.type() != PixelType::Rgba8) {
        converted = convert_pixels(overlay, PixelType::Rgba8);
        top = &converted;
    }

    const std::int64_t W = canvas.width(), H = canvas.height();
    const std::int64_t w = top->width(), h = top->height(), m = margin;
    const int column = static_cast<int>(pos) % 3, row = static_cast<int>(pos) / 3;
    // Centred cells ignore the margin; division cuts toward zero, also below zero.
    std::int64_t x = column == 0 ? m : column == 1 ? (W - w) / 2 : W - w - m;
    std::int64_t y = row == 0 ? m : row == 1 ? (H - h) / 2 : H - h - m;
    x = std::max<std::int64_t>(x, 0);
    y = std::max<std::int64_t>(y, 0);

    blend_over(canvas, *top, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    return canvas;
}

void watermark_into(const std::filesystem::path& path, const std::optional<TextWatermark>& text,
                    const std::optional<LogoWatermark>& logo, std::optional<std::uint8_t> quality,
                    OutputWriter& out) {
    Image image = open_image(path);
    if (text) image = apply_text_watermark(std::move(image), *text);
    if (logo) image = apply_logo_watermark(std::move(image), *logo);
    // The source's format is probed only now, so a format that cannot be written fails after
    // the drawing, and nothing is written for an earlier failure.
    write_like_source(image, path, quality, out);
}

OutputFile watermark_op(const std::filesystem::path& path, const std::filesystem::path& out_dir,
                        const std::optional<TextWatermark>& text,
                        const std::optional<LogoWatermark>& logo,
                        std::optional<std::uint8_t> quality) {
    return write_one_file(
        out_dir, [&](OutputWriter& out) { watermark_into(path, text, logo, quality, out); });
}

}  // namespace pixmarl
