// Source-over blending of straight 8-bit RGBA, the one alpha overlay of the library (stitching,
// watermarks). The arithmetic is 32-bit float in a fixed order, results cut toward zero, so the
// same pixels always blend to the same bytes.
#include "pixmarl/overlay.hpp"

#include <algorithm>
#include <cstring>

#include "pixmarl/error.hpp"

namespace pixmarl {
namespace {

void blend_pixel(std::uint8_t* d, const std::uint8_t* o) {
    const std::uint8_t oa = o[3];
    if (oa == 0) return;
    if (oa == 255) {
        std::memcpy(d, o, 4);
        return;
    }
    const float ao = oa / 255.0f;
    const float ad = d[3] / 255.0f;
    const float a = ad + ao - ad * ao;
    if (a == 0.0f) return;
    for (int c = 0; c < 3; ++c) {
        const float v = ((d[c] / 255.0f) * ad * (1.0f - ao) + (o[c] / 255.0f) * ao) / a * 255.0f;
        d[c] = static_cast<std::uint8_t>(std::min(v, 255.0f));
    }
    d[3] = static_cast<std::uint8_t>(std::min(a * 255.0f, 255.0f));
}

}  // namespace

void blend_over(Image& canvas, const Image& overlay, std::uint64_t x, std::uint64_t y) {
    if (canvas.type() != PixelType::Rgba8 || overlay.type() != PixelType::Rgba8) {
        throw Error("blend_over needs 8-bit RGBA images");
    }
    if (x >= canvas.width() || y >= canvas.height()) return;
    const std::uint32_t cols =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(overlay.width(), canvas.width() - x));
    const std::uint32_t rows =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(overlay.height(), canvas.height() - y));
    for (std::uint32_t r = 0; r < rows; ++r) {
        std::uint8_t* d = canvas.row(static_cast<std::uint32_t>(y + r)) + x * 4;
        const std::uint8_t* o = overlay.row(r);
        for (std::uint32_t c = 0; c < cols; ++c, d += 4, o += 4) blend_pixel(d, o);
    }
}

}  // namespace pixmarl
