// The steps of the text watermark, apart for testing: pixel size, colour, overlay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pixmarl/font.hpp"
#include "pixmarl/image.hpp"

namespace pixmarl {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The given size, or the image height / 26 kept within 14..120.
std::uint32_t text_pixel_size(std::optional<std::uint32_t> font_size, std::uint32_t image_height);

// "#rrggbb" or "#rgb" (any number of leading "#", white space around). Fails with
// "颜色应为十六进制 RGB，如 ffffff，收到: {}" or "invalid digit found in string".
Rgb parse_hex_color(const std::string& color);

// Opacity as used: clamped to 0.05..1.0.
float clamp_opacity(float opacity);

// The mask coloured: alpha round(m / 255 × opacity × 255) where the mask has ink, transparent
// black elsewhere.
Image text_overlay(const TextMask& mask, Rgb color, float opacity);

}  // namespace pixmarl
