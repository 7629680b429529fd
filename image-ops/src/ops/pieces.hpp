// What split and grid cut share: the output format taken from the source's content, the quality
// rule for the pieces, and saving one piece under its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "pixmarl/format.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl::ops {

// The format the source's content probes as, parsed as an output format; an "img" source fails
// with "不支持的图片格式: img".
OutFormat probed_out_format(const std::filesystem::path& source);

// The given quality or 92 for JPEG and WebP; no quality for the other formats.
std::optional<std::uint8_t> piece_quality(OutFormat format, std::optional<std::uint8_t> quality);

// Saves `piece` at the first free name for `stem` and returns its record.
OutputFile save_piece(const Image& piece, const std::filesystem::path& out_dir,
                      std::string_view stem, OutFormat format, std::optional<std::uint8_t> quality);

}  // namespace pixmarl::ops
