// Work for the GTK main thread, handed over from any thread.
#pragma once

#include <functional>

namespace pixmarl::shell {

// Runs `task` on the main thread: at once when called there, otherwise queued in the main loop
// (tasks from one thread run in the order they were queued).
void run_on_main_thread(std::function<void()> task);

}  // namespace pixmarl::shell
