// Showing a folder in the desktop's file manager.
#pragma once

#include <filesystem>

namespace pixmarl::app {

// Starts "xdg-open" with `folder` as its one argument, without a shell and without waiting for
// it. Answers 0, or the errno when the program could not be started.
int show_in_file_manager(const std::filesystem::path& folder);

}  // namespace pixmarl::app
