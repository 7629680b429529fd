// EXIF orientation: cameras store the pixels as the sensor saw them and say in IFD 0's
// Orientation tag (1 to 8) how the picture is meant to be seen. Every re-encode of this program
// drops the metadata, so open_image turns the pixels upright itself and probe_image reports the
// size as it is seen.
#pragma once

#include <cstdint>
#include <span>

#include "pixmarl/image.hpp"
#include "util/file_io.hpp"

namespace pixmarl {

// The Orientation value of a JPEG, PNG, WebP or TIFF file read from its start; 1 (as stored)
// when the file has no EXIF data, no such tag, a damaged one or a value outside 1..8. Reads
// only as far as the EXIF payload and IFD 0's entries; a PNG's eXIf chunk counts before the
// image data only. Never fails.
unsigned read_orientation(io::InputFile& in);

// The same for a whole file already in memory.
unsigned read_orientation(std::span<const std::uint8_t> file);

// Whether the orientation turns the picture by a quarter (5 to 8): width and height swap.
constexpr bool orientation_swaps_sides(unsigned orientation) {
    return orientation >= 5 && orientation <= 8;
}

// The stored pixels turned into the picture as it is seen: 2 mirrors left and right, 3 turns by
// a half, 4 mirrors top and bottom, 5 transposes, 6 turns a quarter clockwise, 7 transposes
// across the other diagonal, 8 turns a quarter counter-clockwise; any other value changes
// nothing. Fails with Error only when the turned image (5 to 8) cannot be held in memory.
Image apply_orientation(Image image, unsigned orientation);

}  // namespace pixmarl
