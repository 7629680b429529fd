// The answers of the file and folder dialogs, built from the paths the user picked.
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

// A glob that matches "*.ext" in any letter case: "*.[pP][nN][gG]".
std::string any_case_extension_glob(std::string_view extension);

// (path text, name text) of one picked path: both lossy UTF-8; the name is the last component,
// or empty when the path has none (it ends in ".." or is the root).
std::pair<std::string, std::string> picked_path_entry(const std::string& path);

// {"names": [...], "paths": [...]} for the picked files (none when cancelled).
nlohmann::json pick_images_answer(const std::vector<std::string>& picked);

// {"path": text} for the picked folder, {"path": null} when cancelled.
nlohmann::json pick_dir_answer(const std::optional<std::string>& picked);

}  // namespace pixmarl::shell
