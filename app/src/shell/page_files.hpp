// The page files and the shell's own scripts and pictures, embedded in the program (GResource).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <glib.h>

namespace pixmarl::shell {

// The web view reaches the embedded page at pixmarl://app/index.html.
inline constexpr std::string_view kPageScheme = "pixmarl";
inline constexpr std::string_view kPageOrigin = "pixmarl://app";
inline constexpr std::string_view kPageStartUrl = "pixmarl://app/index.html";

// Resource paths of what the shell itself uses.
inline constexpr const char* kBridgeScriptResource = "/com/pixmarl/app/shell/bridge.js";
inline constexpr const char* kWindowIconResource = "/com/pixmarl/app/icons/pixmarl-16.png";

// Makes the embedded files reachable through g_resources_* (once; later calls do nothing). The
// lookups below do it themselves.
void register_embedded_files();

// The bytes of an embedded resource, or null (g_bytes_unref them).
GBytes* embedded_bytes(const char* resource_path);

// Content type by file extension (an HTML page, a script, a style sheet, a PNG picture).
std::string_view content_type_for(std::string_view path);

struct PageFile {
    GBytes* data;  // owned by the caller (g_bytes_unref)
    std::string_view content_type;
};

// The embedded file a request path of the page names: "/index.html", "/app.js", "/style.css" or
// "/logo.png". Any other path is none of the page's files.
std::optional<PageFile> find_page_file(std::string_view request_path);

// A whole embedded resource as text (the shell's scripts); empty when it is missing.
std::string resource_text(const char* resource_path);

}  // namespace pixmarl::shell
