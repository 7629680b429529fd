/*
 * Looks up files compiled into the program as GResource data. Each lookup goes through
 * embedded_bytes, which registers the resources first, so callers need no set-up call. Page
 * requests are matched against a fixed list, while resource_text takes a full resource path.
 */
#include "shell/page_files.hpp"

#include <array>
#include <mutex>

#include <gio/gio.h>

// Generated from pixmarl.gresource.xml at build time.
extern "C" void pixmarl_embedded_register_resource(void);

namespace pixmarl::shell {

namespace {

constexpr std::array<std::string_view, 4> kPageFiles{"/index.html", "/app.js", "/style.css",
                                                     "/logo.png"};
constexpr std::string_view kPageResourceFolder = "/com/pixmarl/app/page";

}  // namespace

void register_embedded_files() {
    static std::once_flag once;
    // Lookups may come from several threads; latecomers wait here until the registration is done.
    std::call_once(once, pixmarl_embedded_register_resource);
}

GBytes* embedded_bytes(const char* resource_path) {
    register_embedded_files();
    return g_resources_lookup_data(resource_path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

std::string_view content_type_for(std::string_view path) {
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

std::optional<PageFile> find_page_file(std::string_view request_path) {
    for (std::string_view name : kPageFiles) {
        // Only an exact match counts: "/app.js" leads to "/com/pixmarl/app/page/app.js", while "/"
        // finds nothing.
        if (name != request_path) continue;
        const std::string resource = std::string(kPageResourceFolder) + std::string(name);
        GBytes* data = embedded_bytes(resource.c_str());
        if (data == nullptr) return std::nullopt;
        // The reference from the lookup passes to the caller with the result.
        return PageFile{data, content_type_for(name)};
    }
    return std::nullopt;
}

std::string resource_text(const char* resource_path) {
    GBytes* data = embedded_bytes(resource_path);
    if (data == nullptr) return {};
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(data, &size));
    // Copied by size, as the data need not end in a null, and before the unref that may free it.
    std::string text(bytes, size);
    g_bytes_unref(data);
    return text;
}

}  // namespace pixmarl::shell
