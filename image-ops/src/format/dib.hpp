// The device-independent bitmap shared by BMP files and ICO entries: the information header,
// colour masks, palette and pixel rows. bmp.cpp adds the file header in front; ico.cpp reads
// entries whose height is doubled and whose transparency may come from a trailing AND mask.
#pragma once

#include <array>
#include <cstdint>

#include "format/byte_reader.hpp"
#include "pixmarl/image.hpp"

namespace pixmarl::codec {

enum class DibUse { File, Icon };

struct DibInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;  // rows of the picture; an icon's doubled height is halved
    bool top_down = false;
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;
    // Red, green, blue, alpha for 16 and 32 bits a pixel; an alpha mask of 0 means no alpha.
    std::array<std::uint32_t, 4> masks{};
    // RGB; indices past the entries the file gives stay black.
    std::array<std::array<std::uint8_t, 3>, 256> palette{};
    // Where the header and palette end: an icon's pixels follow right there.
    std::uint64_t end_of_header = 0;
};

// Reads and checks the information header, masks and palette from the reader's position.
DibInfo read_dib_info(ByteReader& r, DibUse use);

// Decodes the pixels stored at `offset`. Files give Rgb8, or Rgba8 when an alpha mask is
// declared and some pixel uses it; icons give Rgba8, the AND mask supplying the alpha unless a
// 32-bit entry carries its own.
Image decode_dib_pixels(ByteReader& r, const DibInfo& info, std::uint64_t offset, DibUse use);

}  // namespace pixmarl::codec
