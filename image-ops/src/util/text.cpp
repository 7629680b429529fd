/*
 * Reads text that may not be well-formed UTF-8 and prepares it for display or trimming. One
 * decoder reports each character's code, byte length and validity, and the loops built on it
 * advance by that length, which is at least 1 even for bad bytes, so they always end. Display text
 * is made in two passes: bad sequences are replaced first, then NUL bytes are spelled out.
 */
#include "pixmarl/text.hpp"

#include <cstdint>

namespace pixmarl {

// `at` must be below text.size(): the first byte is read unchecked, while later ones are
// bounds-checked.
Utf8Char decode_utf8_char(std::string_view text, std::size_t at) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::uint8_t b = s[at];
    if (b < 0x80) return {b, 1, true};
    // Length of the sequence and the allowed range of its second byte (Unicode table 3-7); an
    // invalid sequence is one maximal ill-formed subpart, read as U+FFFD.
    std::size_t length = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t code = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
        // After E0, a lower second byte would be an overlong form; after ED, a higher one would
        // encode a surrogate.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
        // Likewise F0 80..8F would be overlong, and F4 90 or more would pass U+10FFFF.
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    }
    if (length == 0) return {U'\uFFFD', 1, false};
    std::size_t j = 1;
    while (j < length && at + j < n) {
        std::uint8_t c = s[at + j];
        std::uint8_t l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
        if (c < l || c > h) break;
        // E2 82 AC builds 0x2, 0x82, then 0x20AC.
        code = (code << 6) | (c & 0x3F);
        ++j;
    }
    // The byte that broke the sequence is not counted, so it is decoded next: E2 82 41 gives one
    // U+FFFD of length 2, then 'A'.
    if (j < length) return {U'\uFFFD', j, false};
    return {code, length, true};
}

std::string lossy_utf8(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        Utf8Char c = decode_utf8_char(bytes, i);
        if (c.valid) {
            out.append(bytes.substr(i, c.length));
        } else {
            out += kReplacement;
        }
        i += c.length;
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0, end = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size();) {
        Utf8Char c = decode_utf8_char(text, i);
        // Invalid bytes count as content, so trimming never removes them.
        if (!c.valid || !is_white_space(c.code)) {
            if (!seen) begin = i;
            seen = true;
            end = i + c.length;
        }
        i += c.length;
    }
    // With nothing but white space both bounds stay 0 and the view is empty; otherwise it points
    // into the caller's buffer.
    return text.substr(begin, end - begin);
}

std::string shown_text(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    // Steps past the two characters just written in place of the NUL.
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 2)) {
        text.replace(at, 1, "\\0");
    }
    return text;
}

std::string path_text(const std::filesystem::path& path) {
    return shown_text(path.native());
}

}  // namespace pixmarl
