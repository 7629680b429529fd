// Texts shown to the user: paths and names become valid UTF-8 there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pixmarl {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as the user sees it in messages and records.
inline std::string path_text(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

}  // namespace pixmarl
