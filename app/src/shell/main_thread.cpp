/*
 * Passes a heap copy of the task to GLib's default main context, which frees it through
 * delete_task after the run.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace pixmarl::shell {

namespace {

gboolean run_task(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    // Anything else would make GLib run the task again.
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void run_on_main_thread(std::function<void()> task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task,
                               new std::function<void()>(std::move(task)), delete_task);
}

}  // namespace pixmarl::shell
