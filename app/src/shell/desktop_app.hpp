// The desktop program: the single-instance application, its one window "main" with the page,
// the close-button behaviour, the tray, and the shell side of the command layer.
//
// Besides the command layer's events, the shell sends the page:
//   "drag-drop" {paths}        files dropped on the window, as local paths
//   "paths-refused" {message}  dropped or picked paths left out because they are not UTF-8 (the
//                              page cannot hold them exactly), named in one message to show
//   "close-ask" null           the close button was pressed in the behaviour "ask"
#pragma once

#include <memory>
#include <string>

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
    void pick_images(app::Reply reply) override;
    void pick_save_dir(app::Reply reply) override;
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
    void quit(int exit_code);

    GtkApplication* application_;
    bool automation_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<PageView> page_;
    Tray tray_;
    CloseBehavior close_behavior_ = CloseBehavior::Ask;  // main thread only
    bool told_no_tray_ = false;
    int exit_code_ = 0;
};

// The program: start-up, the event loop, the exit code. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace pixmarl::shell
