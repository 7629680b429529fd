// Encoding an image into any byte sink: what save_image does, for writers that choose the file
// themselves (a new file under a free name, or memory).
#pragma once

#include <cstdint>
#include <optional>

#include "pixmarl/format.hpp"
#include "util/file_io.hpp"

namespace pixmarl {

// The quality and alpha rules of save_image, then the format's encoder, into `out`.
void encode_image_into(const Image& image, OutFormat format, std::optional<std::uint8_t> quality,
                       io::ByteSink& out);

}  // namespace pixmarl
