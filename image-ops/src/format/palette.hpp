// Turning 8-bit RGB pixels into at most 256 palette indices (for GIF).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pixmarl/image.hpp"

namespace pixmarl::codec {

struct IndexedImage {
    std::vector<std::array<std::uint8_t, 3>> palette;  // 1 to 256 colours
    std::vector<std::uint8_t> indices;                 // one per pixel, rows from the top
};

// An image with at most 256 distinct colours keeps them exactly. Otherwise Wu's
// variance-minimising quantiser chooses 256 colours and Floyd–Steinberg error diffusion
// (serpentine) maps the pixels onto them, so gradients do not band.
IndexedImage to_palette(const Image& rgb8);

}  // namespace pixmarl::codec
