// The desktop program: the single-instance application, its one window "main" with the page,
// the close-button behaviour, the tray, and the shell side of the command layer.
//
// Besides the command layer's events, the shell sends the page:
//   "drag-drop" {paths}        files dropped on the window, as local paths
//   "paths-refused" {message}  dropped or picked paths left out because they are not UTF-8 (the
//                              page cannot hold them exactly), named in one message to show
//   "close-ask" null           the close button was pressed in the behaviour "ask"
//   "pick-carried" {cmd, purpose, value | error}
//                              the answer of a dialog (pick_images or pick_save_dir) whose page
//                              was replaced while it was open (its web process died), given to
//                              the page that replaced it: the command, the purpose its call named
//                              (null when none) and the answer's value or rejection text
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "core/shell.hpp"
#include "shell/close_behavior.hpp"
#include "shell/page_view.hpp"
#include "shell/tray.hpp"

namespace pixmarl::shell {

class DesktopApp final : public app::Shell {
  public:
    // `automation`: driven by WebKitWebDriver (no single instance, automation allowed).
    DesktopApp(GtkApplication* application, bool automation);
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // The exit code asked for by quit (0 unless start-up failed after the loop began).
    int exit_code() const { return exit_code_; }

    // app::Shell
    void emit(const std::string& event, const app::Json& payload) override;
    void pick_images(const app::DialogRequest& request, app::Reply reply) override;
    void pick_save_dir(const app::DialogRequest& request, app::Reply reply) override;
    void get_close_action(app::Reply reply) override;
    void resolve_close(const std::string& action, bool remember, app::Reply reply) override;

  private:
    static void on_activate(GApplication*, DesktopApp* self);
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, DesktopApp* self);
    static void on_window_destroy(GtkWidget*, DesktopApp* self);

    void create_main_window();
    void setup_hook();
    void on_second_instance();
    void show_main_window();
    void hide_main_window();
    void put_main_window_away();
    void on_tray_host_change(bool has_host);
    void tell_no_tray();
    void choose_close_behavior(CloseBehavior behavior);
    void on_tray_menu_event(const TrayAction& action);
    void on_page_call(const std::string& name, const app::Json& args, app::Reply reply);
    void refuse_paths(const std::string& message);
    // The answer channel of a dialog asked for by the page `asking` (a page serial): while that
    // page is shown the answer goes to it, otherwise to the page that replaced it.
    app::Reply dialog_reply(std::uint64_t asking, const char* command, const std::string& purpose,
                            app::Reply reply);
    // Sends an event meant for a page that was replaced to the page shown now, once it runs.
    void carry_to_page(std::string event, const app::Json& payload);
    void quit(int exit_code);

    GtkApplication* application_;
    bool automation_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<PageView> page_;
    Tray tray_;
    CloseBehavior close_behavior_ = CloseBehavior::Ask;  // main thread only
    bool told_no_tray_ = false;
    // Events carried over from a replaced page (event, payload JSON text), kept until the page
    // shown now has run: its first call says that its listeners are in place. Main thread only.
    std::vector<std::pair<std::string, std::string>> carried_;
    std::uint64_t page_that_ran_ = UINT64_MAX;  // the serial of the page that called last
    int exit_code_ = 0;
};

// The program: start-up, the event loop, the exit code. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace pixmarl::shell
