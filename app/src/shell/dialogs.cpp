#include "shell/dialogs.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "shell/main_thread.hpp"
#include "shell/picked_paths.hpp"
#include "shell/start_folder.hpp"

namespace pixmarl::shell {

namespace {

// What is left to do when a dialog closes: `accepted` is false for a cancelled dialog.
using OnResponse = std::function<void(GtkFileChooser* chooser, bool accepted)>;

// GTK's file chooser opens its location entry (the first character typed in the file list does)
// by cross-fading a stack in its header, which puts the entry on screen only when the fade
// begins, a frame later: the rest of that key press and any key typed before then reach an entry
// that is not there yet and are dropped ("gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT
// (widget, event)' failed"). Without animations the stack switches at once, so they are off
// while a file dialog is open. Main thread only.
int dialogs_open = 0;

void hold_animations_off() {
    if (dialogs_open++ == 0) {
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    }
}

void release_animations() {
    // Back to the desktop's own setting.
    if (--dialogs_open == 0) {
        gtk_settings_reset_property(gtk_settings_get_default(), "gtk-enable-animations");
    }
}

void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* on_response = static_cast<OnResponse*>(data);
    (*on_response)(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
    delete on_response;
    g_object_unref(dialog);
    release_animations();
}

// No title of its own and no owner window: the system's defaults. An empty `folder` leaves the
// dialog where the toolkit opens it.
void show_dialog(GtkFileChooserNative* dialog, const std::string& folder, OnResponse on_response) {
    if (!folder.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response),
                     new OnResponse(std::move(on_response)));
    hold_animations_off();
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// How long a dialog waits for its folder to be looked at before it opens where the toolkit would
// have it: a folder on a stuck mount must not keep it from opening.
constexpr guint kStartFolderPatienceMs = 1000;

// A dialog waiting for its folder. Touched on the main thread only: whichever comes first, the
// folder or the end of the patience, opens the dialog, once.
struct StartFolderWait {
    std::function<void(const std::string& folder)> open;
    guint patience = 0;

    void settle(const std::string& folder) {
        if (!open) return;
        if (patience != 0) g_source_remove(patience);
        patience = 0;
        auto opening = std::move(open);
        open = nullptr;
        opening(folder);
    }
};

gboolean on_patience_over(gpointer data) {
    const auto& wait = *static_cast<std::shared_ptr<StartFolderWait>*>(data);
    wait->patience = 0;  // the source ends with this call
    wait->settle({});
    return G_SOURCE_REMOVE;
}

void forget_wait(gpointer data) {
    delete static_cast<std::shared_ptr<StartFolderWait>*>(data);
}

// Calls `open` on the main thread with the folder a dialog opens in (start_folder.hpp), looked
// for on a thread of its own: the main thread never waits on the file system.
void with_start_folder(std::vector<std::string> candidates,
                       std::function<void(const std::string& folder)> open) {
    auto wait = std::make_shared<StartFolderWait>();
    wait->open = std::move(open);
    try {
        std::thread([wait, candidates = std::move(candidates),
                     home = std::string(g_get_home_dir())] {
            std::string folder = first_usable_folder(candidates, home);
            run_on_main_thread([wait, folder = std::move(folder)] { wait->settle(folder); });
        }).detach();
    } catch (const std::system_error&) {
        wait->settle({});  // no thread to be had: the toolkit's own folder
        return;
    }
    // Set before the thread's answer can be taken: that waits for this main thread.
    wait->patience =
        g_timeout_add_full(G_PRIORITY_DEFAULT, kStartFolderPatienceMs, on_patience_over,
                           new std::shared_ptr<StartFolderWait>(wait), forget_wait);
}

void show_image_dialog_in(const std::string& folder, app::Reply reply,
                          std::function<void(std::string message)> on_refused) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(kImageFilterName).c_str());
    for (std::string_view extension : kImageFilterExtensions) {
        gtk_file_filter_add_pattern(filter, any_case_extension_glob(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference

    show_dialog(dialog, folder,
                [reply = std::move(reply), on_refused = std::move(on_refused)](
                    GtkFileChooser* chooser, bool accepted) {
                    std::vector<std::string> picked;
                    if (accepted) {
                        GSList* names = gtk_file_chooser_get_filenames(chooser);
                        for (GSList* node = names; node != nullptr; node = node->next) {
                            picked.emplace_back(static_cast<const char*>(node->data));
                        }
                        g_slist_free_full(names, g_free);
                    }
                    const SortedPaths sorted = sort_by_utf8(std::move(picked));
                    reply.resolve(pick_images_answer(sorted.taken));
                    if (!sorted.refused.empty()) on_refused(refused_paths_message(sorted.refused));
                });
}

void show_folder_dialog_in(const std::string& folder, app::Reply reply) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    show_dialog(dialog, folder, [reply = std::move(reply)](GtkFileChooser* chooser, bool accepted) {
        std::optional<std::string> picked;
        if (accepted) {
            if (char* chosen = gtk_file_chooser_get_filename(chooser)) {
                picked = chosen;
                g_free(chosen);
            }
        }
        if (picked && !is_utf8_path(*picked)) {
            reply.reject(refused_paths_message({*picked}));
            return;
        }
        reply.resolve(pick_dir_answer(picked));
    });
}

}  // namespace

void show_image_dialog(std::vector<std::string> start_dirs, app::Reply reply,
                       std::function<void(std::string message)> on_refused) {
    with_start_folder(
        std::move(start_dirs),
        [reply = std::move(reply), on_refused = std::move(on_refused)](const std::string& folder) {
            show_image_dialog_in(folder, reply, on_refused);
        });
}

void show_folder_dialog(std::vector<std::string> start_dirs, app::Reply reply) {
    with_start_folder(std::move(start_dirs), [reply = std::move(reply)](const std::string& folder) {
        show_folder_dialog_in(folder, reply);
    });
}

}  // namespace pixmarl::shell
