/*
 * Cuts the list into lines, trims each one and lets GLib turn it into a local path, dropping what
 * is not one.
 */
#include "shell/uri_list.hpp"

#include <glib.h>

namespace pixmarl::shell {

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const std::size_t end = uri_list.find('\n');
        std::string_view line = uri_list.substr(0, end);
        // The last line may lack a break; npos + 1 would wrap to 0 and read the same list again
        // without end.
        uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        // GLib needs a zero-terminated string, which a view into the list is not.
        const std::string uri(line);
        gchar* hostname = nullptr;
        gchar* filename = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
        // file://localhost/… is local; any other host is a file elsewhere.
        const bool local = hostname == nullptr || g_strcmp0(hostname, "localhost") == 0;
        if (filename != nullptr && local) paths.emplace_back(filename);
        // g_free accepts null, so entries that gave no path or no host need no check.
        g_free(filename);
        g_free(hostname);
    }
    return paths;
}

}  // namespace pixmarl::shell
