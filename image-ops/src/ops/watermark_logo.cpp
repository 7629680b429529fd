// The logo watermark: the logo shrunk to a fraction of the image width, made translucent, and
// placed.
#include <algorithm>
#include <cmath>

#include "pixmarl/format.hpp"
#include "pixmarl/resize.hpp"
#include "pixmarl/watermark.hpp"

namespace pixmarl {
namespace {

// The widest logo allowed: W × fraction in 32-bit float, cut toward zero, at least 1.
std::uint32_t max_logo_width(std::uint32_t image_width, float fraction) {
    const float width = static_cast<float>(image_width) * std::clamp(fraction, 0.05f, 1.0f);
    if (!(width >= 1.0f)) return 1;
    return width >= 4294967296.0f ? 4294967295u : static_cast<std::uint32_t>(width);
}

}  // namespace

Image apply_logo_watermark(Image&& image, const LogoWatermark& style) {
    Image logo = open_image(style.logo_path);
    // Only ever shrinks: maxWidth leaves a logo that is not wider alone.
    logo = resize_by_spec(
        std::move(logo),
        {ResizeMode::MaxWidth, max_logo_width(image.width(), style.max_width_fraction), 0});
    logo = to_pixel_type(std::move(logo), PixelType::Rgba8);

    const float opacity = std::clamp(style.opacity, 0.05f, 1.0f);
    std::uint8_t alpha[256];
    for (unsigned a = 0; a < 256; ++a) {
        const float scaled = std::round(static_cast<float>(a) * opacity);
        alpha[a] = !(scaled > 0.0f)   ? 0
                   : scaled >= 255.0f ? 255
                                      : static_cast<std::uint8_t>(scaled);
    }
    std::uint8_t* pixel = logo.data();
    for (std::size_t i = 0, n = std::size_t{logo.width()} * logo.height(); i < n; ++i, pixel += 4) {
        pixel[3] = alpha[pixel[3]];
    }
    return place_overlay(std::move(image), logo, style.pos, style.margin);
}

Image apply_logo_watermark(const Image& image, const LogoWatermark& style) {
    return apply_logo_watermark(convert_pixels(image, PixelType::Rgba8), style);
}

}  // namespace pixmarl
