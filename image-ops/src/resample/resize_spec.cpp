// Resize requests: the arithmetic that turns a request and an image's size into a target size.
#include <algorithm>
#include <cmath>

#include "pixmarl/resize.hpp"

namespace pixmarl {
namespace {

// A computed side: rounded half away from zero, clamped to 32 bits, at least 1.
std::uint32_t side(double x) {
    // Clamped while still a double, because converting a value beyond 32 bits to an integer is
    // undefined.
    const double rounded = std::clamp(std::round(x), 0.0, 4294967295.0);
    // A very thin image keeps one pixel: 1000×1 with MaxSide 100 gives a height of 0.1, which
    // rounds to 0 and is raised to 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(rounded));
}

// v × a / b, the product first.
double scaled(std::uint32_t v, std::uint32_t a, std::uint32_t b) {
    return double(v) * double(a) / double(b);
}

}  // namespace

// No value means the image stays as it is; resize_by_spec then hands it back without resampling.
std::optional<TargetSize> target_size(const ResizeSpec& spec, std::uint32_t width,
                                      std::uint32_t height) {
    // Both sides serve as divisors below.
    if (width == 0 || height == 0) return std::nullopt;
    const std::uint32_t v = spec.value;
    switch (spec.mode) {
        case ResizeMode::MaxSide: {
            // The smaller ratio makes both sides fit: 4000×3000 with v = 1000 takes min(0.25,
            // 0.333), giving 1000×750.
            const double r = std::min(double(v) / width, double(v) / height);
            if (r >= 1.0) return std::nullopt;
            return TargetSize{side(width * r), side(height * r)};
        }
        case ResizeMode::MaxWidth:
            if (width <= v) return std::nullopt;
            return TargetSize{v, side(scaled(v, height, width))};
        case ResizeMode::MaxHeight:
            if (height <= v) return std::nullopt;
            return TargetSize{side(scaled(v, width, height)), v};
        // Takes both sides from the request, ignoring proportions, and yields a target even when
        // the size already matches.
        case ResizeMode::Force:
            return TargetSize{std::max<std::uint32_t>(1, v),
                              std::max<std::uint32_t>(1, spec.height)};
        // Unlike MaxWidth this also enlarges: 400×300 with v = 800 becomes 800×600.
        case ResizeMode::FitWidth:
            if (width == v) return std::nullopt;
            return TargetSize{v, side(scaled(v, height, width))};
        case ResizeMode::FitHeight:
            if (height == v) return std::nullopt;
            return TargetSize{side(scaled(v, width, height)), v};
    }
    return std::nullopt;
}

Image resize_by_spec(Image image, const ResizeSpec& spec) {
    const std::optional<TargetSize> target = target_size(spec, image.width(), image.height());
    if (!target) return image;
    return resample_lanczos3(image, target->width, target->height);
}

}  // namespace pixmarl
