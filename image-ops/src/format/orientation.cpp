#include "format/orientation.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "exif/locate.hpp"
#include "exif/reader.hpp"
#include "format/pixel_block.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

using pixels::Pixel;

template <std::size_t N>
Pixel<N>* pixels(Image& image, std::uint32_t y) {
    return reinterpret_cast<Pixel<N>*>(image.row(y));
}
template <std::size_t N>
const Pixel<N>* pixels(const Image& image, std::uint32_t y) {
    return reinterpret_cast<const Pixel<N>*>(image.row(y));
}

template <std::size_t N>
void mirror_left_right(Image& image) {
    for (std::uint32_t y = 0; y < image.height(); ++y) {
        std::reverse(pixels<N>(image, y), pixels<N>(image, y) + image.width());
    }
}

void mirror_top_bottom(Image& image) {
    for (std::uint32_t y = 0, last = image.height(); y < last / 2; ++y) {
        std::swap_ranges(image.row(y), image.row(y) + image.row_bytes(), image.row(last - 1 - y));
    }
}

// Orientations 5 to 8: the seen picture is the stored one with rows and columns exchanged,
// mirrored as the orientation says. Walks the source in square tiles, so that both the rows
// read and the columns written stay in the cache; bands of tile rows write disjoint columns
// of the output and run on the pool.
template <std::size_t N>
Image exchange_rows_and_columns(const Image& src, unsigned orientation) {
    const std::uint32_t w = src.width();
    const std::uint32_t h = src.height();
    Image out(h, w, src.type());
    const bool flip_x = orientation == 6 || orientation == 7;  // seen column from the last row
    const bool flip_y = orientation == 7 || orientation == 8;  // seen row from the last column
    constexpr std::uint32_t kTile = 64;
    const std::size_t bands = (std::size_t{h} + kTile - 1) / kTile;
    util::parallel_for(bands, 1, [&](std::size_t first, std::size_t last) {
        for (std::size_t band = first; band < last; ++band) {
            const auto y0 = static_cast<std::uint32_t>(band * kTile);
            const std::uint32_t y1 = std::min(h, y0 + kTile);
            for (std::uint32_t x0 = 0; x0 < w; x0 += kTile) {
                const std::uint32_t x1 = std::min(w, x0 + kTile);
                for (std::uint32_t y = y0; y < y1; ++y) {
                    const Pixel<N>* in = pixels<N>(src, y);
                    const std::uint32_t seen_x = flip_x ? h - 1 - y : y;
                    for (std::uint32_t x = x0; x < x1; ++x) {
                        const std::uint32_t seen_y = flip_y ? w - 1 - x : x;
                        pixels<N>(out, seen_y)[seen_x] = in[x];
                    }
                }
            }
        }
    });
    return out;
}

template <std::size_t N>
Image orient(Image image, unsigned orientation) {
    switch (orientation) {
        case 2:
            mirror_left_right<N>(image);
            return image;
        case 3:
            // A half turn reverses the order of all pixels.
            std::reverse(pixels<N>(image, 0), pixels<N>(image, 0) + image.byte_size() / N);
            return image;
        case 4:
            mirror_top_bottom(image);
            return image;
        default:
            return exchange_rows_and_columns<N>(image, orientation);
    }
}

unsigned orientation_in(exif::ByteSource& file) {
    const std::optional<exif::Span64> payload =
        exif::locate_payload(file, exif::PngExif::BeforeImageData);
    if (!payload) return 1;
    exif::WindowSource data(file, *payload);
    const std::optional<std::uint32_t> value = exif::read_orientation(data);
    return value && *value >= 1 && *value <= 8 ? *value : 1;
}

}  // namespace

unsigned read_orientation(io::InputFile& in) {
    try {
        exif::FileSource file(in);
        return orientation_in(file);
    } catch (const std::exception&) {
        // A file that cannot be read this far is shown as it is stored.
        return 1;
    }
}

unsigned read_orientation(std::span<const std::uint8_t> file) {
    try {
        exif::MemorySource source(file);
        return orientation_in(source);
    } catch (const std::exception&) {
        return 1;
    }
}

Image apply_orientation(Image image, unsigned orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    return pixels::with_pixel_size(
        image.type(), [&]<std::size_t N>() { return orient<N>(std::move(image), orientation); });
}

}  // namespace pixmarl
