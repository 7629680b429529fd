// Copying a rectangle out of an image: the step crop, split and grid cut share.
#pragma once

#include <cstdint>

#include "pixmarl/image.hpp"

namespace pixmarl::ops {

// The width × height rectangle at (x, y), which must lie inside the image, as a new image of
// the same type.
Image crop_image(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                 std::uint32_t height);

}  // namespace pixmarl::ops
