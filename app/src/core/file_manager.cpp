// The file manager is reached through xdg-open, which picks the desktop's own.
#include "core/file_manager.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace pixmarl::app {
namespace {

// A relative folder made absolute, so that a name beginning with "-" can never be read as an
// option; "./" in front when the working folder cannot be read.
std::filesystem::path argument_for(const std::filesystem::path& folder) {
    if (folder.is_absolute()) return folder;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (!error) return absolute;
    return std::filesystem::path(".") / folder;
}

// Reaps the child without holding the caller: xdg-open may live as long as the window it opens.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the child stays a zombie until the program ends.
    }
}

}  // namespace

int show_in_file_manager(const std::filesystem::path& folder) {
    std::string argument = argument_for(folder).native();
    char program[] = "xdg-open";
    char* argv[] = {program, argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Files a running job has open are not the file manager's to keep.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The calling thread's blocked signals are ours, not the child's.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return error;
    reap_in_background(pid);
    return 0;
}

}  // namespace pixmarl::app
