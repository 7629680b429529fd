// Split a long image into strips, cut an image into a 3×3 grid, stitch images into one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "pixmarl/names.hpp"
#include "pixmarl/output_writer.hpp"

namespace pixmarl {

// by_count: value is the number of strips; otherwise the strip height in pixels.
std::vector<OutputFile> split_image(const std::filesystem::path& path,
                                    const std::filesystem::path& out_dir, bool by_count,
                                    std::uint32_t value, std::optional<std::uint8_t> quality);

// Nine cells, row by row, left to right.
std::vector<OutputFile> grid_cut(const std::filesystem::path& path,
                                 const std::filesystem::path& out_dir,
                                 std::optional<std::uint8_t> quality);

// The same two, writing their pieces into `out`.
void split_image_into(const std::filesystem::path& path, bool by_count, std::uint32_t value,
                      std::optional<std::uint8_t> quality, OutputWriter& out);
void grid_cut_into(const std::filesystem::path& path, std::optional<std::uint8_t> quality,
                   OutputWriter& out);

// horizontal: left to right; otherwise top to bottom.
OutputFile stitch_images(const std::vector<std::filesystem::path>& paths,
                         const std::filesystem::path& out_dir, bool horizontal,
                         std::optional<std::uint8_t> quality);

}  // namespace pixmarl
