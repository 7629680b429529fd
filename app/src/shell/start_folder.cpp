#include "shell/start_folder.hpp"

#include <glib.h>

#include "shell/picked_paths.hpp"

namespace pixmarl::shell {

namespace {

bool is_usable_folder(const std::string& path) {
    // A NUL would end the path early for the system, naming another folder.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    if (!g_path_is_absolute(path.c_str()) || !is_utf8_path(path)) return false;
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

}  // namespace

std::string first_usable_folder(const std::vector<std::string>& candidates,
                                const std::string& home) {
    for (const std::string& candidate : candidates) {
        if (is_usable_folder(candidate)) return candidate;
    }
    return is_usable_folder(home) ? home : std::string{};
}

}  // namespace pixmarl::shell
