// Alpha overlay of straight 8-bit RGBA pixels, shared by stitching and the watermarks.
#pragma once

#include <cstdint>

#include "pixmarl/image.hpp"

namespace pixmarl {

// Blends `overlay` onto `canvas` (both 8-bit RGBA) with its top-left pixel at (x, y), x and
// y ≥ 0; overlay pixels beyond the right or bottom edge are dropped. Source alpha 0 keeps the
// canvas pixel, 255 replaces it; otherwise source-over in 32-bit float, results cut toward zero.
void blend_over(Image& canvas, const Image& overlay, std::uint64_t x, std::uint64_t y);

}  // namespace pixmarl
