/*
 * Steps between a source and its saved pieces: the probed format decides whether a quality
 * applies, and saving takes both.
 */
#include "ops/pieces.hpp"

namespace pixmarl::ops {

OutFormat probed_out_format(const std::filesystem::path& source) {
    return parse_out_format(probe_image(source).format);
}

std::optional<std::uint8_t> piece_quality(OutFormat format, std::optional<std::uint8_t> quality) {
    // A given quality passes through unclamped; only a missing one becomes 92.
    if (format == OutFormat::Jpg || format == OutFormat::WebP) return quality.value_or(92);
    return std::nullopt;
}

OutputFile save_piece(const Image& piece, const std::filesystem::path& out_dir,
                      std::string_view stem, OutFormat format,
                      std::optional<std::uint8_t> quality) {
    return make_output_file(save_image_unique(piece, out_dir, stem, format, quality));
}

}  // namespace pixmarl::ops
