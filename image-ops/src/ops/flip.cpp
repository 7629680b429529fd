// flip: mirror left to right or top to bottom, in place, in the image's own pixel type.
#include <algorithm>

#include "format/pixel_block.hpp"
#include "pixmarl/transforms.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl {
namespace {

// Each row is reversed on its own, so bands of rows can run in parallel without sharing pixels.
void mirror_rows(Image& image) {
    pixels::with_pixel_size(image.type(), [&]<std::size_t N>() {
        util::parallel_for(image.height(), 64, [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y) {
                // Whole pixels of N bytes are reversed, not single bytes, which would also reverse
                // the channels inside each pixel.
                auto* row = reinterpret_cast<pixels::Pixel<N>*>(image.row(std::uint32_t(y)));
                std::reverse(row, row + image.width());
            }
        });
    });
}

void mirror_columns(Image& image) {
    const std::size_t bytes = image.row_bytes();
    // Here bottom is one past the next row to swap, so it is decremented before use. With 5 rows
    // the swaps are 0-4 and 1-3, and row 2 stays; with 0 or 1 rows the loop never runs.
    for (std::uint32_t top = 0, bottom = image.height(); top + 1 < bottom; ++top) {
        --bottom;
        std::swap_ranges(image.row(top), image.row(top) + bytes, image.row(bottom));
    }
}

}  // namespace

void flip_into(const std::filesystem::path& source, bool horizontal,
               std::optional<std::uint8_t> quality, OutputWriter& out) {
    Image image = open_image(source);
    if (horizontal) {
        mirror_rows(image);
    } else {
        mirror_columns(image);
    }
    write_like_source(image, source, quality, out);
}

OutputFile flip_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                   bool horizontal, std::optional<std::uint8_t> quality) {
    return write_one_file(out_dir,
                          [&](OutputWriter& out) { flip_into(source, horizontal, quality, out); });
}

}  // namespace pixmarl
