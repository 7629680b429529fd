// Unicode views of UTF-8 text: the characters of a line, and trimming of white space the way
// users expect it (full-width and no-break spaces count, not only ASCII blanks).
#pragma once

#include <string_view>
#include <vector>

namespace pixmarl {

// The Unicode scalar values of `text`; every invalid sequence reads as one U+FFFD.
std::vector<char32_t> code_points(std::string_view text);

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace pixmarl
