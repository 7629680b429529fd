#include "ops/jpeg_frame.hpp"

#include <algorithm>
#include <array>

namespace pixmarl {
namespace {

bool is_start_of_frame(std::uint8_t marker) {
    // C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers of a file of `size` bytes; `read(at, n, out)` copies n bytes at offset `at`
// into `out`.
template <typename Read>
std::optional<JpegFrame> walk(std::uint64_t size, Read&& read) {
    std::array<std::uint8_t, 10> b{};
    if (size < 6) return std::nullopt;
    read(0, 2, b.data());
    if (b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::uint64_t p = 2;
    while (p + 4 <= size) {
        read(p, 4, b.data());
        if (b[0] != 0xFF) {
            ++p;
            continue;
        }
        const std::uint8_t marker = b[1];
        if (marker == 0xFF) {
            ++p;  // fill byte
        } else if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            p += 2;  // markers without a length
        } else if (marker == 0xDA) {
            return std::nullopt;  // start of scan before any frame header
        } else if (is_start_of_frame(marker)) {
            if (p + 10 > size) return std::nullopt;
            read(p, 10, b.data());
            JpegFrame frame{std::uint32_t{b[7]} << 8 | b[8], std::uint32_t{b[5]} << 8 | b[6], b[9]};
            if (frame.width == 0 || frame.height == 0) return std::nullopt;
            if (frame.components != 1 && frame.components != 3) return std::nullopt;
            return frame;
        } else {
            p += 2 + (std::uint32_t{b[2]} << 8 | b[3]);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<JpegFrame> find_embeddable_jpeg_frame(std::span<const std::uint8_t> d) {
    return walk(d.size(), [&](std::uint64_t at, std::size_t n, std::uint8_t* out) {
        std::copy_n(d.data() + at, n, out);
    });
}

std::optional<JpegFrame> find_embeddable_jpeg_frame(io::InputFile& file) {
    return walk(file.size(), [&](std::uint64_t at, std::size_t n, std::uint8_t* out) {
        file.seek(at);
        file.read_exact(out, n);
    });
}

}  // namespace pixmarl
