// Writing small files whole.
#pragma once

#include <filesystem>
#include <string_view>

namespace pixmarl::shell {

// Writes all of `text` to `fd`, going on after short writes and interruptions.
bool write_fully(int fd, std::string_view text);

// Writes `content` to a temporary file beside `file` and renames it over `file`, so a reader
// sees the old content or the new one, never a cut file. Returns false when it could not.
bool replace_file(const std::filesystem::path& file, std::string_view content);

}  // namespace pixmarl::shell
