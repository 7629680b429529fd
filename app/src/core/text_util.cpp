/*
 * Builds the quoted form of a text for error messages. The text is decoded one UTF-8 character at
 * a time, and each character is appended as a short escape, a replacement mark, a hex escape or
 * its own bytes.
 */
#include "core/text_util.hpp"

#include <cstdio>

#include "pixmarl/text.hpp"

namespace pixmarl::app {
namespace {

// Characters shown escaped: controls, and the invisible format and separator characters.
bool shown_escaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        Utf8Char c = decode_utf8_char(text, i);
        std::string_view bytes = text.substr(i, c.length);
        // Advanced before the switch, since the short escapes `continue` past the rest of the
        // body; the loop ends only if each decoded length is at least 1.
        i += c.length;
        switch (c.code) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        if (!c.valid) {
            out += "\xEF\xBF\xBD";
        } else if (shown_escaped(c.code)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c.code));
            out += buffer;
        } else {
            out += bytes;
        }
    }
    out += '"';
    return out;
}

}  // namespace pixmarl::app
