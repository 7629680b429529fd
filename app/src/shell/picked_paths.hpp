// The answers of the file and folder dialogs, built from the paths the user picked, and which
// picked or dropped paths the page can take.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pixmarl::shell {

inline constexpr std::string_view kImageFilterName = "图片";
inline constexpr std::array<std::string_view, 8> kImageFilterExtensions{
    "png", "jpg", "jpeg", "webp", "bmp", "tif", "tiff", "gif"};

// The page holds paths as UTF-8 text, so a path with a byte that is not UTF-8 (in any of its
// components) cannot reach it or come back from it unchanged. Such a path is refused where it
// enters, never renamed: its U+FFFD form would name another file, or a folder that is not there.
bool is_utf8_path(std::string_view path);

// A path as the user can read it: every byte that is not UTF-8 written as \xHH (a NUL as \0).
std::string displayable_path(std::string_view path);

struct SortedPaths {
    std::vector<std::string> taken;    // UTF-8, in their order
    std::vector<std::string> refused;  // not UTF-8, in their order
};
SortedPaths sort_by_utf8(std::vector<std::string> paths);

// The message that names refused paths (a few of them, then how many in all).
std::string refused_paths_message(const std::vector<std::string>& refused);

// A glob that matches "*.ext" in any letter case: "*.[pP][nN][gG]".
std::string any_case_extension_glob(std::string_view extension);

// (path text, name text) of one picked UTF-8 path, both exact; the name is the last component,
// or empty when the path has none (it ends in ".." or is the root).
std::pair<std::string, std::string> picked_path_entry(const std::string& path);

// {"names": [...], "paths": [...]} for the picked UTF-8 files (none when cancelled).
nlohmann::json pick_images_answer(const std::vector<std::string>& picked);

// {"path": text} for the picked UTF-8 folder, {"path": null} when cancelled.
nlohmann::json pick_dir_answer(const std::optional<std::string>& picked);

}  // namespace pixmarl::shell
