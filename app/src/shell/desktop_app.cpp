#include "shell/desktop_app.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "core/app_identity.hpp"
#include "core/dispatcher.hpp"
#include "pixmarl/error.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_replace.hpp"
#include "shell/log_file.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_files.hpp"
#include "shell/picked_paths.hpp"
#include "shell/single_instance.hpp"

namespace pixmarl::shell {

namespace {

using app::Json;
using app::kAppIdentity;

constexpr int kStartupFailure = 101;
constexpr const char* kMainWindowLabel = "main";
constexpr int kWindowWidth = 960;
constexpr int kWindowHeight = 700;
constexpr int kWindowMinWidth = 880;
constexpr int kWindowMinHeight = 620;

void report_startup_failure(const std::string& description) {
    std::fprintf(stderr, "Pixmarl启动失败: %s\n", description.c_str());
}

// The tray host may live in another process and takes a picture file, so the embedded icon is
// put where only this user can write.
std::string tray_icon_file() {
    const std::string folder =
        std::string(g_get_user_runtime_dir()) + "/" + kAppIdentity.identifier;
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    const std::string file = folder + "/tray-icon.png";
    GBytes* icon = embedded_bytes(kWindowIconResource);
    if (icon == nullptr) return {};
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(icon, &size));
    const bool written = replace_file(file, std::string_view(bytes, size));
    g_bytes_unref(icon);
    return written ? file : std::string{};
}

}  // namespace

DesktopApp::DesktopApp(GtkApplication* application, bool automation)
    : application_(application), automation_(automation) {
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);
}

// ---- the window ----

void DesktopApp::on_activate(GApplication*, DesktopApp* self) {
    // The first activation is this instance's own start; every later one is a second launch.
    if (self->window_ != nullptr || self->page_ != nullptr) {
        self->on_second_instance();
        return;
    }
    self->create_main_window();
    self->setup_hook();
}

void DesktopApp::create_main_window() {
    page_ = std::make_unique<PageView>(
        automation_,
        [this](const std::string& name, const Json& args, app::Reply reply) {
            on_page_call(name, args, std::move(reply));
        },
        [this](std::vector<std::string> paths) {
            SortedPaths sorted = sort_by_utf8(std::move(paths));
            if (!sorted.taken.empty()) emit("drag-drop", Json{{"paths", sorted.taken}});
            if (!sorted.refused.empty()) refuse_paths(refused_paths_message(sorted.refused));
        },
        [this] {
            // The page cannot close the window; a driver ending its session ends the program.
            if (automation_) quit(0);
        });

    window_ = gtk_application_window_new(application_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_role(window, kMainWindowLabel);
    gtk_window_set_title(window, kAppIdentity.product_name);
    gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
    GdkGeometry limits{};
    limits.min_width = kWindowMinWidth;
    limits.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(kWindowIconResource, nullptr)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), page_->widget());
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
    page_->load_page();
    gtk_widget_show_all(window_);
}

void DesktopApp::setup_hook() {
    const std::optional<std::filesystem::path> file = close_behavior_path();
    close_behavior_ = file ? read_close_behavior(*file) : CloseBehavior::Ask;
    try {
        tray_.build(
            close_behavior_, tray_icon_file(),
            [this](const TrayAction& action) { on_tray_menu_event(action); },
            [this] { show_main_window(); },
            [this](bool has_host) { on_tray_host_change(has_host); });
    } catch (const Error& e) {
        report_startup_failure(e.what());
        quit(kStartupFailure);
    }
}

void DesktopApp::on_second_instance() {
    show_main_window();
}

void DesktopApp::show_main_window() {
    if (window_ == nullptr) return;
    gtk_widget_show(window_);
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
}

void DesktopApp::hide_main_window() {
    if (window_ != nullptr) gtk_widget_hide(window_);
}

// ---- putting the window away ----
// A window hidden to the tray comes back only through the tray. Where no tray host shows the icon
// (a desktop without a system tray), hiding would lose the window for good, so it is minimized
// instead and stays in the desktop's window list; the remembered choice stays as it is.

void DesktopApp::put_main_window_away() {
    if (window_ == nullptr) return;
    if (tray_.has_host()) {
        hide_main_window();
        return;
    }
    tell_no_tray();
    gtk_window_iconify(GTK_WINDOW(window_));
}

void DesktopApp::on_tray_host_change(bool has_host) {
    // A host that goes away takes a window hidden in it along: it comes back minimized.
    if (has_host || window_ == nullptr || gtk_widget_get_visible(window_)) return;
    tell_no_tray();
    gtk_window_iconify(GTK_WINDOW(window_));  // before showing: the window maps minimized
    gtk_widget_show(window_);
}

void DesktopApp::tell_no_tray() {
    if (told_no_tray_) return;
    told_no_tray_ = true;
    g_message("no system tray is available: the window is minimized instead of hidden");
}

gboolean DesktopApp::on_delete_event(GtkWidget*, GdkEvent*, DesktopApp* self) {
    switch (close_request_behavior(self->close_behavior_, self->tray_.has_host())) {
        case CloseBehavior::Quit:
            return FALSE;  // the last window closes and the program ends with it
        case CloseBehavior::Tray:
            self->put_main_window_away();
            return TRUE;
        case CloseBehavior::Ask: {
            // The page asks the user and answers with resolve_close; with no page to ask, the
            // window goes to the tray as it would there. The page is told whether there is a
            // tray, so that it says what its tray choice will do.
            const std::string fields =
                self->tray_.has_host() ? R"({"hasTray":true})" : R"({"hasTray":false})";
            if (!self->page_->deliver_event("close-ask", "null", fields)) {
                self->put_main_window_away();
            }
            return TRUE;
        }
    }
    return TRUE;
}

void DesktopApp::on_window_destroy(GtkWidget*, DesktopApp* self) {
    self->window_ = nullptr;
}

void DesktopApp::quit(int exit_code) {
    exit_code_ = exit_code;
    g_application_quit(G_APPLICATION(application_));
}

// ---- close behaviour and tray ----

void DesktopApp::choose_close_behavior(CloseBehavior behavior) {
    close_behavior_ = behavior;
    if (const std::optional<std::filesystem::path> file = close_behavior_path()) {
        write_close_behavior(*file, behavior);  // a failed save still applies for this run
    }
    tray_.sync_checks(behavior);
}

void DesktopApp::on_tray_menu_event(const TrayAction& action) {
    switch (action.kind) {
        case TrayAction::Kind::ShowWindow:
            show_main_window();
            break;
        case TrayAction::Kind::Quit:
            quit(0);  // a running job is neither waited for nor cancelled
            break;
        case TrayAction::Kind::SetCloseBehavior:
            choose_close_behavior(action.behavior);
            break;
        case TrayAction::Kind::None:
            break;
    }
}

// ---- the command layer's shell ----

void DesktopApp::on_page_call(const std::string& name, const Json& args, app::Reply reply) {
    // A page that calls has run its script and set up its listeners: what was kept for it from
    // the page it replaced goes to it now, before the answer to this call.
    page_that_ran_ = page_->page_serial();
    for (const auto& [event, payload_json] : std::exchange(carried_, {})) {
        page_->deliver_event(event, payload_json);
    }
    try {
        app::dispatch_or_reject(*this, name, args, reply);
    } catch (const std::exception& e) {
        reply.reject(e.what());
    }
}

void DesktopApp::emit(const std::string& event, const Json& payload) {
    std::string payload_json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    run_on_main_thread([this, event, payload_json = std::move(payload_json)] {
        if (window_ != nullptr) page_->deliver_event(event, payload_json);
    });
}

void DesktopApp::refuse_paths(const std::string& message) {
    emit("paths-refused", Json{{"message", message}});
}

// ---- the dialogs ----
// A dialog stays open while its page's web process dies and the page is loaded afresh; what the
// user picks then is not lost: it goes to the page that replaced the one that asked, which takes
// it as that one would have (the call's purpose says what for).

void DesktopApp::pick_images(const app::DialogRequest& request, app::Reply reply) {
    // Called on the main thread while the page's call is dispatched: the page shown asked.
    const std::uint64_t asking = page_->page_serial();
    app::Reply answer = dialog_reply(asking, "pick_images", request.purpose, std::move(reply));
    show_image_dialog(request.start_dirs, std::move(answer), [this, asking](std::string message) {
        if (page_->page_serial() == asking) {
            refuse_paths(message);
        } else {
            carry_to_page("paths-refused", Json{{"message", std::move(message)}});
        }
    });
}

void DesktopApp::pick_save_dir(const app::DialogRequest& request, app::Reply reply) {
    const std::uint64_t asking = page_->page_serial();
    app::Reply answer = dialog_reply(asking, "pick_save_dir", request.purpose, std::move(reply));
    // The page stores the folder it is answered; a page loaded afresh after its web process died
    // gets it from here, in case the dead process had not carried it out yet.
    app::Reply keeping(
        [this, answer](Json value) {
            const auto path = value.find("path");
            if (path != value.end() && path->is_string()) {
                page_->keep_out_dir(path->get<std::string>());
            }
            answer.resolve(std::move(value));
        },
        [answer](std::string text) { answer.reject(std::move(text)); });
    show_folder_dialog(request.start_dirs, std::move(keeping));
}

app::Reply DesktopApp::dialog_reply(std::uint64_t asking, const char* command,
                                    const std::string& purpose, app::Reply reply) {
    const Json named_purpose = purpose.empty() ? Json(nullptr) : Json(purpose);
    // The page's own answer channel cannot reach a page that replaced the one that asked (its
    // call ids are that page's own).
    auto to_page = [this, asking, command, named_purpose, reply](bool ok, Json answer) {
        run_on_main_thread([=, this] {
            if (page_->page_serial() == asking) {
                if (ok) {
                    reply.resolve(answer);
                } else {
                    reply.reject(answer.get<std::string>());
                }
                return;
            }
            Json carried{{"cmd", command}, {"purpose", named_purpose}};
            carried[ok ? "value" : "error"] = answer;
            carry_to_page("pick-carried", carried);
        });
    };
    return app::Reply([to_page](Json value) { to_page(true, std::move(value)); },
                      [to_page](std::string text) { to_page(false, Json(std::move(text))); });
}

void DesktopApp::carry_to_page(std::string event, const Json& payload) {
    std::string payload_json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    // A page that has run gets it at once; one still loading, at its first call.
    if (page_that_ran_ == page_->page_serial() && page_->deliver_event(event, payload_json)) {
        return;
    }
    carried_.emplace_back(std::move(event), std::move(payload_json));
}

void DesktopApp::get_close_action(app::Reply reply) {
    run_on_main_thread([this, reply = std::move(reply)] {
        reply.resolve(Json{{"action", close_behavior_name(close_behavior_)}});
    });
}

void DesktopApp::resolve_close(const std::string& action, bool remember, app::Reply reply) {
    run_on_main_thread([this, action, remember, reply = std::move(reply)] {
        if (action != "tray" && action != "quit") {
            reply.reject("action 必须是 tray 或 quit");
            return;
        }
        const CloseBehavior behavior = close_behavior_from_name(action);
        // Only the tray's menu changes a remembered choice again: without a tray, none is kept.
        if (remember && tray_.has_host()) choose_close_behavior(behavior);
        if (behavior == CloseBehavior::Tray) {
            put_main_window_away();
        } else {
            quit(0);
        }
        reply.resolve(Json{{"ok", true}});
    });
}

// ---- start-up ----

void run(int argc, char** argv) {
    install_glib_log_writer();
    register_embedded_files();
    // Not for users: lets WebKitWebDriver start and drive the program in tests.
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        automation = automation || std::strcmp(argv[i], "--automation") == 0;

    if (!gtk_init_check(nullptr, nullptr)) {
        report_startup_failure("no display to open");
        std::exit(kStartupFailure);
    }
    g_set_application_name(kAppIdentity.product_name);
    // A second launch only has the running instance show its window; the log belongs to that one.
    const InstanceStart start = start_instance(automation);
    if (!start.failure.empty()) {
        report_startup_failure(start.failure);
        std::exit(kStartupFailure);
    }
    if (start.application == nullptr) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    GtkApplication* application = start.application;
    auto* desktop = new DesktopApp(application, automation);  // lives until the process ends
    try {
        start_log_file(default_log_path());
    } catch (const Error& e) {
        report_startup_failure(e.what());
        std::exit(kStartupFailure);
    }
    // Command-line arguments have no meaning to the program, so GApplication never sees them.
    char* no_arguments[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, no_arguments);
    const int exit_code = status != 0 ? status : desktop->exit_code();
    std::fflush(stdout);
    std::fflush(stderr);
    // No clean-up of our own: a job still running is not waited for, and its worker must not see
    // the program's objects destroyed under it.
    _exit(exit_code);
}

}  // namespace pixmarl::shell
