// The file manager is reached through xdg-open, which picks the desktop's own.
#include "core/file_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <future>
#include <memory>
#include <thread>

extern char** environ;

namespace pixmarl::app {
namespace {

// xdg-open's exit status when no tool on this desktop can open the argument.
constexpr int kXdgOpenNoMethod = 3;

// A relative folder made absolute, so that a name beginning with "-" can never be read as an
// option; "./" in front when the working folder cannot be read.
std::filesystem::path argument_for(const std::filesystem::path& folder) {
    if (folder.is_absolute()) return folder;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (!error) return absolute;
    return std::filesystem::path(".") / folder;
}

// The child's wait status once it has ended. The waiting thread reaps the child however long it
// lives, so the caller may stop waiting at any time.
std::future<int> status_of(pid_t pid) {
    auto ended = std::make_shared<std::promise<int>>();
    std::future<int> status = ended->get_future();
    try {
        std::thread([pid, ended] {
            int wait_status = 0;
            while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
            }
            ended->set_value(wait_status);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to wait with: the child stays a zombie until the program ends, and counts
        // as shown.
        ended->set_value(0);
    }
    return status;
}

FileManagerOutcome outcome_of(int wait_status) {
    if (WIFEXITED(wait_status)) {
        const int code = WEXITSTATUS(wait_status);
        if (code == 0) return {};
        if (code == kXdgOpenNoMethod) return {FileManagerOutcome::Kind::NoHandler, 0};
    }
    return {FileManagerOutcome::Kind::Failed, 0};
}

}  // namespace

FileManagerOutcome show_in_file_manager(const std::filesystem::path& folder,
                                        std::chrono::milliseconds settle) {
    std::string argument = argument_for(folder).native();
    char program[] = "xdg-open";
    char* argv[] = {program, argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Files a running job has open are not the file manager's to keep. Our standard input and
    // output may be a channel of their own (the driver's line protocol): the opener, or a text
    // browser it falls back to, reads nothing from it and says what it has to say on stderr.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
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
    if (error == ENOENT) return {FileManagerOutcome::Kind::NoOpener, error};
    if (error != 0) return {FileManagerOutcome::Kind::NotStarted, error};

    std::future<int> status = status_of(pid);
    if (status.wait_for(settle) != std::future_status::ready) return {};
    return outcome_of(status.get());
}

}  // namespace pixmarl::app
