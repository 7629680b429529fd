// Resize requests: the rule that turns a request and an image's size into a target size, and
// the Lanczos3 resampling that applies it.
#pragma once

#include <cstdint>
#include <optional>

#include "pixmarl/image.hpp"

namespace pixmarl {

enum class ResizeMode : std::uint8_t { MaxSide, MaxWidth, MaxHeight, Force, FitWidth, FitHeight };

struct ResizeSpec {
    ResizeMode mode = ResizeMode::MaxSide;
    std::uint32_t value = 0;   // the limit, or the width (force, fitWidth), or the height (fitHeight)
    std::uint32_t height = 0;  // the height for force; ignored otherwise
};

struct TargetSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const TargetSize&, const TargetSize&) = default;
};

// The size `spec` asks for an image of width × height, or nothing when it asks for no change.
std::optional<TargetSize> target_size(const ResizeSpec& spec, std::uint32_t width,
                                      std::uint32_t height);

// The image resampled to target_size with Lanczos3 in its own pixel type, or the image itself
// when nothing changes. A target that cannot be held in memory fails with an Error.
Image resize_by_spec(Image image, const ResizeSpec& spec);

// Exact Lanczos3 resampling (window 3, widened by the scale factor when shrinking) to exactly
// width × height, keeping the pixel type and clamping to its range.
Image resample_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace pixmarl
