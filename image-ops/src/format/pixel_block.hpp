// Moving whole pixels of any of the ten types: the steps that only rearrange pixels (turning an
// image upright, rotate, flip, crop, split, grid cut) work on raw pixels of 1 to 16 bytes and
// dispatch once per image on the pixel size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pixmarl/image.hpp"

namespace pixmarl::pixels {

// One pixel of N bytes, copied as a value.
template <std::size_t N>
struct Pixel {
    std::uint8_t bytes[N];
};

// Calls fn.template operator()<N>() with N = pixel_bytes(type).
template <typename Fn>
decltype(auto) with_pixel_size(PixelType type, Fn&& fn) {
    switch (pixel_bytes(type)) {
        case 1:
            return fn.template operator()<1>();
        case 2:
            return fn.template operator()<2>();
        case 3:
            return fn.template operator()<3>();
        case 4:
            return fn.template operator()<4>();
        case 6:
            return fn.template operator()<6>();
        case 8:
            return fn.template operator()<8>();
        case 12:
            return fn.template operator()<12>();
        default:
            return fn.template operator()<16>();
    }
}

}  // namespace pixmarl::pixels
