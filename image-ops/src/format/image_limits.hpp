// The largest image an operation may create (a resample target, a stitched canvas). Decoding has
// its own limit; created images are bounded so that a huge request ends in an error instead of
// exhausting the machine's memory.
#pragma once

#include <cstdint>

#include "pixmarl/error.hpp"
#include "pixmarl/image.hpp"

namespace pixmarl {

// A quarter of the physical memory, at most 4 GiB.
std::uint64_t created_image_limit_bytes();

// "图片尺寸过大: {width}x{height}".
Error image_too_large_error(std::uint64_t width, std::uint64_t height);

// Throws image_too_large_error(width, height) when `bytes` exceed the limit.
void check_created_bytes(std::uint64_t bytes, std::uint64_t width, std::uint64_t height);

// An uninitialised image of that size, or image_too_large_error beyond the limit.
Image new_created_image(std::uint32_t width, std::uint32_t height, PixelType type);

}  // namespace pixmarl
