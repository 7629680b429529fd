// Conversions between the ten pixel types, in one place.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pixmarl/image.hpp"

namespace pixmarl {
namespace {

// The value of a channel at full strength: 1 for float, 255 or 65535 for the integer types. It is
// both the scale between types and the opaque alpha.
template <typename T>
constexpr T channel_max() {
    if constexpr (std::is_floating_point_v<T>) {
        return T(1);
    } else {
        return std::numeric_limits<T>::max();
    }
}

// The branches are tried in order, so equal types leave first; float to float is therefore never
// clamped and values outside 0..1 survive.
template <typename D, typename S>
inline D convert_channel(S v) {
    if constexpr (std::is_same_v<D, S>) {
        return v;
    } else if constexpr (std::is_same_v<S, std::uint8_t> && std::is_same_v<D, std::uint16_t>) {
        // 65535 / 255 is exactly 257, so the ends meet (255 becomes 65535) and the 16-to-8 branch
        // gives back the same byte.
        return static_cast<std::uint16_t>(v * 257u);
    } else if constexpr (std::is_same_v<S, std::uint16_t> && std::is_same_v<D, std::uint8_t>) {
        // Adding half the divisor rounds to nearest: 128 gives 65407 / 65535 = 0, 129 gives 65662
        // / 65535 = 1. The largest sum, 16744192, fits in 32 bits.
        return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u);
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(v) / static_cast<D>(channel_max<S>());
    } else {
        // float → integer: clamp to 0..1 (NaN becomes 0), scale and round.
        float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        return static_cast<D>(std::lrintf(c * static_cast<float>(channel_max<D>())));
    }
}

// Rec. 709 luma of one pixel, in the source's own channel type.
template <typename S>
inline S luma(S r, S g, S b) {
    if constexpr (std::is_floating_point_v<S>) {
        return 0.2126f * r + 0.7152f * g + 0.0722f * b;
    } else {
        // The weights add up to 10000, so a grey pixel keeps its value and the result cannot
        // exceed the channel's range; 5000 rounds to nearest. Pure red 255 gives 547130 / 10000 =
        // 54.
        std::uint64_t y = (2126ull * r + 7152ull * g + 722ull * b + 5000ull) / 10000ull;
        return static_cast<S>(y);
    }
}

// SC and DC are channel counts: 1 grey, 2 grey with alpha, 3 RGB, 4 RGBA. They and S and D must
// match the images' real types, and dst must be as large as src, since rows are walked by these
// strides.
template <typename S, unsigned SC, typename D, unsigned DC>
void convert_rows(const Image& src, Image& dst) {
    const std::size_t width = src.width();
    for (std::uint32_t y = 0; y < src.height(); ++y) {
        const S* in = src.row_as<S>(y);
        D* out = dst.row_as<D>(y);
        for (std::size_t x = 0; x < width; ++x, in += SC, out += DC) {
            S r, g, b;
            if constexpr (SC >= 3) {
                r = in[0];
                g = in[1];
                b = in[2];
            } else {
                r = g = b = in[0];
            }
            if constexpr (DC >= 3) {
                out[0] = convert_channel<D>(r);
                out[1] = convert_channel<D>(g);
                out[2] = convert_channel<D>(b);
            } else if constexpr (SC >= 3) {
                // Luma is taken at the source's depth and converted afterwards, so the weighting
                // works on the full source precision.
                out[0] = convert_channel<D>(luma(r, g, b));
            } else {
                out[0] = convert_channel<D>(r);
            }
            // An even count means the last channel is alpha. It is converted like a colour, or
            // made opaque when the source has none. With an odd DC the source's alpha is dropped
            // without blending the colours.
            if constexpr (DC % 2 == 0) {
                if constexpr (SC % 2 == 0) {
                    out[DC - 1] = convert_channel<D>(in[SC - 1]);
                } else {
                    out[DC - 1] = channel_max<D>();
                }
            }
        }
    }
}

// Second step of the dispatch: the source type is already fixed by the template arguments, and the
// target type picks the loop.
template <typename S, unsigned SC>
void convert_from(const Image& src, Image& dst) {
    switch (dst.type()) {
        case PixelType::L8: return convert_rows<S, SC, std::uint8_t, 1>(src, dst);
        case PixelType::La8: return convert_rows<S, SC, std::uint8_t, 2>(src, dst);
        case PixelType::Rgb8: return convert_rows<S, SC, std::uint8_t, 3>(src, dst);
        case PixelType::Rgba8: return convert_rows<S, SC, std::uint8_t, 4>(src, dst);
        case PixelType::L16: return convert_rows<S, SC, std::uint16_t, 1>(src, dst);
        case PixelType::La16: return convert_rows<S, SC, std::uint16_t, 2>(src, dst);
        case PixelType::Rgb16: return convert_rows<S, SC, std::uint16_t, 3>(src, dst);
        case PixelType::Rgba16: return convert_rows<S, SC, std::uint16_t, 4>(src, dst);
        case PixelType::Rgb32F: return convert_rows<S, SC, float, 3>(src, dst);
        case PixelType::Rgba32F: return convert_rows<S, SC, float, 4>(src, dst);
    }
}

}  // namespace

Image convert_pixels(const Image& image, PixelType target) {
    if (image.type() == target) return image.clone();
    Image out(image.width(), image.height(), target);
    switch (image.type()) {
        case PixelType::L8: convert_from<std::uint8_t, 1>(image, out); break;
        case PixelType::La8: convert_from<std::uint8_t, 2>(image, out); break;
        case PixelType::Rgb8: convert_from<std::uint8_t, 3>(image, out); break;
        case PixelType::Rgba8: convert_from<std::uint8_t, 4>(image, out); break;
        case PixelType::L16: convert_from<std::uint16_t, 1>(image, out); break;
        case PixelType::La16: convert_from<std::uint16_t, 2>(image, out); break;
        case PixelType::Rgb16: convert_from<std::uint16_t, 3>(image, out); break;
        case PixelType::Rgba16: convert_from<std::uint16_t, 4>(image, out); break;
        case PixelType::Rgb32F: convert_from<float, 3>(image, out); break;
        case PixelType::Rgba32F: convert_from<float, 4>(image, out); break;
    }
    return out;
}

// An image already of the target type is handed back without going through convert_pixels, which
// would clone it.
Image to_pixel_type(Image image, PixelType target) {
    if (image.type() == target) return image;
    return convert_pixels(image, target);
}

}  // namespace pixmarl
