// Showing a folder in the desktop's file manager.
#pragma once

#include <chrono>
#include <filesystem>

namespace pixmarl::app {

// How an attempt to show a folder went.
struct FileManagerOutcome {
    enum class Kind {
        Shown,      // xdg-open ended well, or still runs (it may stay as long as the window)
        NoOpener,   // xdg-open is not installed
        NoHandler,  // xdg-open found nothing on this desktop to open a folder with
        Failed,     // xdg-open ended with another failure, or was killed
        NotStarted  // xdg-open could not be started (`error` holds the errno)
    };
    Kind kind = Kind::Shown;
    int error = 0;
};

// Starts "xdg-open" with `folder` as its one argument, without a shell, and waits at most
// `settle` for it to end: a failure shows up within moments, while a success may keep it
// running (a file manager started in the foreground). It is never waited for beyond that.
FileManagerOutcome show_in_file_manager(
    const std::filesystem::path& folder,
    std::chrono::milliseconds settle = std::chrono::milliseconds(10000));

}  // namespace pixmarl::app
