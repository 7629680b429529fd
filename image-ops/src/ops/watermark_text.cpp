// The text watermark: the trimmed text rendered in the system font, coloured, and placed.
#include "ops/watermark_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "pixmarl/error.hpp"
#include "pixmarl/text.hpp"
#include "pixmarl/watermark.hpp"

namespace pixmarl {
namespace {

// Rounded half away from zero and kept within 0..255; NaN gives 0.
std::uint8_t round_to_byte(float value) {
    const float rounded = std::round(value);
    if (!(rounded > 0.0f)) return 0;
    return rounded >= 255.0f ? 255 : static_cast<std::uint8_t>(rounded);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A two-character piece as a hexadecimal byte: digits only, after one optional plus sign.
std::optional<std::uint8_t> parse_hex_byte(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

// True when byte `at` does not fall inside a multi-byte character.
bool on_char_boundary(std::string_view text, std::size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

std::uint32_t text_pixel_size(std::optional<std::uint32_t> font_size, std::uint32_t image_height) {
    if (font_size) return *font_size;
    return std::clamp(image_height / 26, 14u, 120u);
}

Rgb parse_hex_color(const std::string& color) {
    const auto color_error = [&] {
        return Error("颜色应为十六进制 RGB，如 ffffff，收到: " + shown_text(color));
    };
    std::string_view hex = trim_white_space(color);
    while (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);

    // Each piece is two bytes of the text: a pair of a six-digit colour, or one byte written
    // twice for three digits.
    std::array<std::pair<std::size_t, std::size_t>, 3> pieces;  // (first byte, second byte)
    if (hex.size() == 6) {
        pieces = {{{0, 1}, {2, 3}, {4, 5}}};
    } else if (hex.size() == 3) {
        pieces = {{{0, 0}, {1, 1}, {2, 2}}};
    } else {
        throw color_error();
    }
    std::array<std::uint8_t, 3> channels{};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto [first, second] = pieces[i];
        if (!on_char_boundary(hex, first) || !on_char_boundary(hex, second + 1)) {
            throw color_error();
        }
        const char digits[2] = {hex[first], hex[second]};
        const std::optional<std::uint8_t> value = parse_hex_byte(std::string_view(digits, 2));
        if (!value) throw Error("invalid digit found in string");
        channels[i] = *value;
    }
    return {channels[0], channels[1], channels[2]};
}

float clamp_opacity(float opacity) {
    return std::clamp(opacity, 0.05f, 1.0f);
}

Image text_overlay(const TextMask& mask, Rgb color, float opacity) {
    std::array<std::uint8_t, 256> alpha{};
    for (unsigned m = 1; m < 256; ++m) {
        alpha[m] = round_to_byte(static_cast<float>(m) / 255.0f * opacity * 255.0f);
    }
    Image overlay = Image::zeroed(mask.width, mask.height, PixelType::Rgba8);
    std::uint8_t* out = overlay.data();
    for (std::uint8_t m : mask.data) {
        if (m != 0) {
            out[0] = color.r;
            out[1] = color.g;
            out[2] = color.b;
            out[3] = alpha[m];
        }
        out += 4;
    }
    return overlay;
}

Image apply_text_watermark(Image&& image, const TextWatermark& style) {
    const std::string_view text = trim_white_space(style.text);
    if (text.empty()) throw Error("水印文字为空");
    const std::uint32_t px = text_pixel_size(style.font_size, image.height());
    // The text is rendered before the colour is read: a font failure wins over a bad colour.
    const TextMask mask = render_text_mask(text, static_cast<float>(px));
    const Rgb color = parse_hex_color(style.color);
    const Image overlay = text_overlay(mask, color, clamp_opacity(style.opacity));
    return place_overlay(std::move(image), overlay, style.pos, style.margin);
}

Image apply_text_watermark(const Image& image, const TextWatermark& style) {
    return apply_text_watermark(convert_pixels(image, PixelType::Rgba8), style);
}

}  // namespace pixmarl
