// The commands the page calls outside any job: the version, probing files, reading EXIF fields
// and showing a path in the file manager. Failures are thrown as pixmarl::Error with their text.
#pragma once

#include <string>
#include <vector>

#include "core/shell.hpp"

namespace pixmarl::app {

// {"version": "1.1.0"}.
Json app_version();

// {"items": [...]}, one per path in order: {"bytes", "format", "height", "name", "path",
// "width"}, or {"error", "name", "path"} when the probe failed. Never fails.
Json probe_images(const std::vector<std::string>& paths);

// {"fields": [{"tag", "value"}, ...]}; fails with the EXIF reader's text.
Json exif_read(const std::string& path);

// Opens the folder of `path` (the path itself when it is a folder) in the file manager;
// {"ok": true}, or fails with "路径不存在: {}", "无法打开文件夹（没有找到文件管理器）: {folder}"
// (no xdg-open, or nothing on this desktop it can open a folder with), "无法打开文件夹: {folder}"
// or "打开失败: {}".
Json open_path(const std::string& path);

}  // namespace pixmarl::app
