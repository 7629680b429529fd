#include "shell/dialogs.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/picked_paths.hpp"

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

// No title of its own and no owner window: the system's defaults.
void show_dialog(GtkFileChooserNative* dialog, OnResponse on_response) {
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response),
                     new OnResponse(std::move(on_response)));
    hold_animations_off();
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_image_dialog(app::Reply reply, std::function<void(std::string message)> on_refused) {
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

    show_dialog(dialog, [reply = std::move(reply), on_refused = std::move(on_refused)](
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

void show_folder_dialog(app::Reply reply) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    show_dialog(dialog, [reply = std::move(reply)](GtkFileChooser* chooser, bool accepted) {
        std::optional<std::string> picked;
        if (accepted) {
            if (char* folder = gtk_file_chooser_get_filename(chooser)) {
                picked = folder;
                g_free(folder);
            }
        }
        if (picked && !is_utf8_path(*picked)) {
            reply.reject(refused_paths_message({*picked}));
            return;
        }
        reply.resolve(pick_dir_answer(picked));
    });
}

}  // namespace pixmarl::shell
