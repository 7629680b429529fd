// grid cut: a 3 × 3 grid of cells; the last row and column take the remainder.
#include <string>

#include "ops/crop_image.hpp"
#include "ops/pieces.hpp"
#include "pixmarl/split.hpp"

namespace pixmarl {

void grid_cut_into(const std::filesystem::path& path, std::optional<std::uint8_t> quality,
                   OutputWriter& out) {
    constexpr std::uint32_t kCells = 3;
    Image image = open_image(path);
    // With at least 3 pixels on each side, cw and ch below are at least 1, so no cell is empty.
    if (image.width() < kCells || image.height() < kCells) {
        throw Error("图片太小，无法九宫格切图");
    }
    const OutFormat format = ops::probed_out_format(path);
    const std::optional<std::uint8_t> used = ops::piece_quality(format, quality);
    const std::string stem = file_stem_or_default(path);
    // Converted once, before the loop, so all cells are cut from the same RGBA pixels. The decoded
    // image is moved from here; sizes must be taken from rgba afterwards.
    const Image rgba = to_pixel_type(std::move(image), PixelType::Rgba8);

    const std::uint32_t cw = rgba.width() / kCells;
    const std::uint32_t ch = rgba.height() / kCells;
    for (std::uint32_t r = 0; r < kCells; ++r) {
        for (std::uint32_t c = 0; c < kCells; ++c) {
            // A width of 100 gives cw = 33 and columns of 33, 33 and 34, so the cells cover the
            // image without gaps or overlap.
            const std::uint32_t w = c + 1 < kCells ? cw : rgba.width() - 2 * cw;
            const std::uint32_t h = r + 1 < kCells ? ch : rgba.height() - 2 * ch;
            const Image cell = ops::crop_image(rgba, c * cw, r * ch, w, h);
            // Row first, then column, both counted from 1: the top right cell ends in -13, the
            // bottom left in -31.
            const std::string number = "-" + std::to_string(r + 1) + std::to_string(c + 1);
            out.write_image(cell, OutputStem(stem, number), format, used);
        }
    }
}

std::vector<OutputFile> grid_cut(const std::filesystem::path& path,
                                 const std::filesystem::path& out_dir,
                                 std::optional<std::uint8_t> quality) {
    FolderWriter out(out_dir);
    grid_cut_into(path, quality, out);
    return out.take_files();
}

}  // namespace pixmarl
