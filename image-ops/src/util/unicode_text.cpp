#include "util/unicode_text.hpp"

#include <cstdint>
#include <string>

#include "pixmarl/text.hpp"

namespace pixmarl {
namespace {

// Decodes the well-formed UTF-8 sequence starting at `i` and moves `i` past it.
char32_t decode_valid(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b = byte(i);
    if (b < 0x80) {
        i += 1;
        return b;
    }
    if (b < 0xE0) {
        char32_t c = (char32_t(b & 0x1F) << 6) | (byte(i + 1) & 0x3F);
        i += 2;
        return c;
    }
    if (b < 0xF0) {
        char32_t c =
            (char32_t(b & 0x0F) << 12) | (char32_t(byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
        i += 3;
        return c;
    }
    char32_t c = (char32_t(b & 0x07) << 18) | (char32_t(byte(i + 1) & 0x3F) << 12) |
                 (char32_t(byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
    i += 4;
    return c;
}

// Length of the well-formed sequence at `i`, or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view text, std::size_t i) {
    const std::string_view rest = text.substr(i);
    const auto b = static_cast<std::uint8_t>(rest[0]);
    const std::size_t length = b < 0x80   ? 1
                               : b < 0xC2 ? 0
                               : b < 0xE0 ? 2
                               : b < 0xF0 ? 3
                               : b < 0xF5 ? 4
                                          : 0;
    if (length == 0 || rest.size() < length) return 0;
    // lossy_utf8 keeps exactly the well-formed sequences, so it is the validity test.
    return lossy_utf8(rest.substr(0, length)) == rest.substr(0, length) ? length : 0;
}

}  // namespace

std::vector<char32_t> code_points(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    std::vector<char32_t> out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) out.push_back(decode_valid(valid, i));
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    // From the front: skip white characters while they are well-formed.
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = valid_sequence_length(text, begin);
        if (length == 0) break;
        std::size_t next = begin;
        if (!is_white_space(decode_valid(text, next))) break;
        begin = next;
    }
    // From the back: find where the last character starts (at most 4 bytes back).
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (valid_sequence_length(text, start) != end - start) break;
        std::size_t next = start;
        if (!is_white_space(decode_valid(text, next))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace pixmarl
