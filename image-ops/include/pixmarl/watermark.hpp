// Text and logo watermarks placed in a nine-cell grid.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pixmarl/image.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl {

// The cells in reading order: column = value % 3, row = value / 3.
enum class WatermarkPos : std::uint8_t { TL, TC, TR, ML, C, MR, BL, BC, BR };

struct TextWatermark {
    std::string text;                      // trimmed before use
    std::string color;                     // hex RGB, 6 or 3 digits, optional "#"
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

// "tl", "tc", "tr", "ml", "c", "mr", "bl", "bc", "br".
WatermarkPos parse_watermark_pos(std::string_view text);

Image apply_text_watermark(const Image& image, const TextWatermark& style);
Image apply_logo_watermark(const Image& image, const LogoWatermark& style);

// The image as 8-bit RGBA with `overlay` blended in at the cell `pos`, `margin` from the edges.
Image place_overlay(const Image& image, const Image& overlay, WatermarkPos pos,
                    std::uint32_t margin);

OutputFile watermark_op(const std::filesystem::path& path, const std::filesystem::path& out_dir,
                        const std::optional<TextWatermark>& text,
                        const std::optional<LogoWatermark>& logo,
                        std::optional<std::uint8_t> quality);

}  // namespace pixmarl
