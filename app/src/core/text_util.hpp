// How the shell quotes a text value in its error texts.
#pragma once

#include <string>
#include <string_view>

namespace pixmarl::app {

// `text` in double quotes with quotes, backslashes and control characters escaped (\", \\, \n,
// \r, \t, \0, else \u{hex}); invalid UTF-8 shows as U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace pixmarl::app
