// Texts shown to the user: paths and names become valid UTF-8 there.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace pixmarl {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A text received from outside (a parameter, a name) as the user sees it in a message: valid
// UTF-8, and a NUL character shown as "\0", since messages travel as C strings and would end
// there.
std::string shown_text(std::string_view text);

// A path as the user sees it in messages and records: shown_text of its bytes (no real path
// holds a NUL).
std::string path_text(const std::filesystem::path& path);

// One character of UTF-8 text. An invalid sequence (one maximal ill-formed subpart, the unit
// lossy_utf8 replaces) reads as U+FFFD with valid false.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;  // bytes, at least 1
    bool valid = false;
};

// The character that starts at byte `at` (< text.size()).
Utf8Char decode_utf8_char(std::string_view text, std::size_t at);

// The Unicode White_Space property: ASCII blanks and controls 9–13, NBSP, the ideographic
// space U+3000 and the other spaces and separators.
bool is_white_space(char32_t c);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace pixmarl
