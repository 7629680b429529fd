// Text and logo watermarks placed in a nine-cell grid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pixmarl/image.hpp"
#include "pixmarl/names.hpp"
#include "pixmarl/output_writer.hpp"

namespace pixmarl {

// The cells in reading order: column = value % 3, row = value / 3.
enum class WatermarkPos : std::uint8_t { TL, TC, TR, ML, C, MR, BL, BC, BR };

struct TextWatermark {
    std::string text;                        // trimmed before use
    std::string color;                       // hex RGB, 6 or 3 digits, optional "#"
    std::optional<std::uint32_t> font_size;  // pixels; absent = chosen from the image height
    float opacity = 1.0f;
    std::uint32_t margin = 0;
    WatermarkPos pos = WatermarkPos::BR;
};

struct LogoWatermark {
    std::filesystem::path logo_path;
    float max_width_fraction = 1.0f;
    float opacity = 1.0f;
    std::uint32_t margin = 0;
    WatermarkPos pos = WatermarkPos::BR;
};

// "tl", "tc", "tr", "ml", "c", "mr", "bl", "bc", "br", exactly; anything else fails with
// "水印位置应为九宫格 tl/tc/tr/ml/c/mr/bl/bc/br，收到: {}".
WatermarkPos parse_watermark_pos(std::string_view text);

// The image as 8-bit RGBA with the style's text drawn in the system font. Fails with
// "水印文字为空", the errors of render_text_mask, the colour message
// "颜色应为十六进制 RGB，如 ffffff，收到: {}" or "invalid digit found in string".
// The rvalue form takes the image over (an 8-bit RGBA image is then drawn on in place).
Image apply_text_watermark(const Image& image, const TextWatermark& style);
Image apply_text_watermark(Image&& image, const TextWatermark& style);

// The image as 8-bit RGBA with the logo, shrunk to the width fraction when wider, drawn at the
// style's opacity. Fails with open_image's errors for the logo.
Image apply_logo_watermark(const Image& image, const LogoWatermark& style);
Image apply_logo_watermark(Image&& image, const LogoWatermark& style);

// The image, taken over, as 8-bit RGBA with `overlay` blended in at the cell `pos`, `margin`
// from the edges; overlay pixels beyond the right or bottom edge are dropped.
Image place_overlay(Image image, const Image& overlay, WatermarkPos pos, std::uint32_t margin);

// Opens the source, draws the given watermark(s) (the logo over the text) and saves the result
// in the source's format under a free name in `out_dir`.
OutputFile watermark_op(const std::filesystem::path& path, const std::filesystem::path& out_dir,
                        const std::optional<TextWatermark>& text,
                        const std::optional<LogoWatermark>& logo,
                        std::optional<std::uint8_t> quality);
void watermark_into(const std::filesystem::path& path, const std::optional<TextWatermark>& text,
                    const std::optional<LogoWatermark>& logo, std::optional<std::uint8_t> quality,
                    OutputWriter& out);

}  // namespace pixmarl
