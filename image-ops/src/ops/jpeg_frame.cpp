#include "ops/jpeg_frame.hpp"

namespace pixmarl {
namespace {

std::uint32_t be16(std::span<const std::uint8_t> d, std::size_t at) {
    return std::uint32_t{d[at]} << 8 | d[at + 1];
}

bool is_start_of_frame(std::uint8_t marker) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::optional<JpegFrame> find_embeddable_jpeg_frame(std::span<const std::uint8_t> d) {
    if (d.size() < 6 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    std::size_t p = 2;
    while (p + 4 <= d.size()) {
        if (d[p] != 0xFF) {
            ++p;
            continue;
        }
        const std::uint8_t marker = d[p + 1];
        if (marker == 0xFF) {
            ++p;  // fill byte
        } else if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;  // markers without a length
        } else if (marker == 0xDA) {
            return std::nullopt;  // start of scan before any frame header
        } else if (is_start_of_frame(marker)) {
            if (p + 10 > d.size()) return std::nullopt;
            JpegFrame frame{be16(d, p + 7), be16(d, p + 5), d[p + 9]};
            if (frame.width == 0 || frame.height == 0) return std::nullopt;
            if (frame.components != 1 && frame.components != 3) return std::nullopt;
            return frame;
        } else {
            p += 2 + be16(d, p + 2);
        }
    }
    return std::nullopt;
}

}  // namespace pixmarl
