// The frame header of a JPEG file, found by walking its markers: what the PDF writer needs to
// embed the file unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "util/file_io.hpp"

namespace pixmarl {

struct JpegFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t components = 0;
};

// The first start-of-frame header before the start of scan, when it is complete, has non-zero
// dimensions and one or three components; nothing otherwise (the file must then be decoded).
std::optional<JpegFrame> find_embeddable_jpeg_frame(std::span<const std::uint8_t> file);

// The same for a file read from the disk, reading only its markers. Fails as reading it fails.
std::optional<JpegFrame> find_embeddable_jpeg_frame(io::InputFile& file);

}  // namespace pixmarl
