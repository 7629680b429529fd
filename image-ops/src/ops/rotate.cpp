// rotate: by 90, 180 or 270 degrees clockwise, in the image's own pixel type. Quarter turns go
// tile by tile so that both the rows read and the rows written stay in cache.
#include <algorithm>
#include <string>

#include "format/pixel_block.hpp"
#include "pixmarl/transforms.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

constexpr std::uint32_t kTile = 64;

Image rotate_half_turn(const Image& in) {
    Image out(in.width(), in.height(), in.type());
    pixels::with_pixel_size(in.type(), [&]<std::size_t N>() {
        using Px = pixels::Pixel<N>;
        const std::uint32_t w = in.width(), h = in.height();
        util::parallel_for(h, 64, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                const Px* src = reinterpret_cast<const Px*>(in.row(h - 1 - std::uint32_t(y)));
                std::reverse_copy(src, src + w, reinterpret_cast<Px*>(out.row(std::uint32_t(y))));
            }
        });
    });
    return out;
}

// clockwise: output (x, y) comes from input (y, h − 1 − x); counter-clockwise from
// (w − 1 − y, x), with w and h the input's size.
Image rotate_quarter_turn(const Image& in, bool clockwise) {
    Image out(in.height(), in.width(), in.type());
    pixels::with_pixel_size(in.type(), [&]<std::size_t N>() {
        using Px = pixels::Pixel<N>;
        const std::uint32_t w = in.width(), h = in.height();
        const std::size_t in_stride = in.row_bytes();
        const std::uint32_t tile_rows = (out.height() + kTile - 1) / kTile;
        util::parallel_for(tile_rows, 1, [&](std::size_t t0, std::size_t t1) {
            for (std::size_t t = t0; t < t1; ++t) {
                const std::uint32_t y0 = std::uint32_t(t) * kTile;
                const std::uint32_t y1 = std::min(out.height(), y0 + kTile);
                for (std::uint32_t x0 = 0; x0 < out.width(); x0 += kTile) {
                    const std::uint32_t x1 = std::min(out.width(), x0 + kTile);
                    for (std::uint32_t y = y0; y < y1; ++y) {
                        Px* dst = reinterpret_cast<Px*>(out.row(y));
                        // Walking x walks a column of the input, one row stride per step.
                        const std::uint8_t* column =
                            in.data() + (clockwise ? std::size_t{y} : std::size_t{w - 1 - y}) * N;
                        for (std::uint32_t x = x0; x < x1; ++x) {
                            const std::size_t src_row = clockwise ? h - 1 - x : x;
                            dst[x] = *reinterpret_cast<const Px*>(column + src_row * in_stride);
                        }
                    }
                }
            }
        });
    });
    return out;
}

}  // namespace

void rotate_into(const std::filesystem::path& source, std::uint32_t degrees,
                 std::optional<std::uint8_t> quality, OutputWriter& out) {
    const Image image = open_image(source);
    Image rotated;
    switch (degrees) {
        case 90:
            rotated = rotate_quarter_turn(image, true);
            break;
        case 180:
            rotated = rotate_half_turn(image);
            break;
        case 270:
            rotated = rotate_quarter_turn(image, false);
            break;
        default:
            throw Error("仅支持 90/180/270 度旋转，收到: " + std::to_string(degrees));
    }
    write_like_source(rotated, source, quality, out);
}

OutputFile rotate_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                     std::uint32_t degrees, std::optional<std::uint8_t> quality) {
    return write_one_file(out_dir,
                          [&](OutputWriter& out) { rotate_into(source, degrees, quality, out); });
}

}  // namespace pixmarl
