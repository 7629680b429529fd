// crop: the rectangle at (x, y), clipped to the image, in the image's own pixel type.
#include <algorithm>
#include <cstring>
#include <string>

#include "ops/crop_image.hpp"
#include "pixmarl/transforms.hpp"

namespace pixmarl {

// Works row by row and checks no bounds: crop_into clips its rectangle first, and grid_cut_into
// computes cells that fit.
Image ops::crop_image(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                      std::uint32_t height) {
    Image out(width, height, image.type());
    if (out.empty()) return out;
    // The column offset is in bytes and the same for every row: with 4-byte pixels, x = 10 skips
    // 40 bytes.
    const std::size_t offset = std::size_t{x} * pixel_bytes(image.type());
    for (std::uint32_t r = 0; r < height; ++r) {
        std::memcpy(out.row(r), image.row(y + r) + offset, out.row_bytes());
    }
    return out;
}

void crop_into(const std::filesystem::path& source, std::uint32_t x, std::uint32_t y,
               std::uint32_t width, std::uint32_t height, std::optional<std::uint8_t> quality,
               OutputWriter& out) {
    const Image image = open_image(source);
    // This must come before the clipping below: with x beyond the width, the unsigned width() - x
    // would wrap to a huge number and the copy would read outside the image.
    if (x >= image.width() || y >= image.height()) {
        throw Error("裁剪起点 (" + std::to_string(x) + "," + std::to_string(y) + ") 超出图片尺寸 " +
                    std::to_string(image.width()) + "x" + std::to_string(image.height()));
    }
    // An empty rectangle has nothing to write; the parameter is named, not the encoder's refusal.
    if (width == 0) throw Error("裁剪宽度 width 不能为 0");
    if (height == 0) throw Error("裁剪高度 height 不能为 0");
    // An overhanging rectangle is cut at the edge: in an image 100 wide, x = 80 and width = 50
    // give min(50, 20) = 20 columns.
    const Image cropped = ops::crop_image(image, x, y, std::min(width, image.width() - x),
                                          std::min(height, image.height() - y));
    write_like_source(cropped, source, quality, out);
}

OutputFile crop_op(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                   std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                   std::optional<std::uint8_t> quality) {
    return write_one_file(
        out_dir, [&](OutputWriter& out) { crop_into(source, x, y, width, height, quality, out); });
}

}  // namespace pixmarl
