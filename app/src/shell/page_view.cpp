#include "shell/page_view.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/main_thread.hpp"
#include "shell/page_files.hpp"
#include "shell/page_menu.hpp"
#include "shell/uri_list.hpp"

namespace pixmarl::shell {

namespace {

using app::Json;

constexpr const char* kMessageChannel = "pixmarl";
constexpr const char* kOutDirKey = "vqx-outdir";
// The pause before a lost page is loaded again: doubled with each loss before the page could run,
// up to a few seconds.
constexpr guint kFirstReloadPauseMs = 200;
constexpr int kLongestReloadPauseStep = 5;

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed or was killed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "went over its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended by the program";
    }
    return "ended";
}

bool is_own_page(const char* uri) {
    return uri != nullptr && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

// Answers with a status, a body and its content type, which also travels as the Content-Type
// header (the page's fetch() sees only headers).
void finish_request(WebKitURISchemeRequest* request, GBytes* body, int status, const char* reason,
                    const char* content_type) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageFile> file;
    if (is_own_page(webkit_uri_scheme_request_get_uri(request)) && path != nullptr) {
        file = find_page_file(path);
    }
    if (!file) {
        GBytes* empty = g_bytes_new_static("", 0);
        finish_request(request, empty, 404, "Not Found", "text/plain");
        g_bytes_unref(empty);
        return;
    }
    finish_request(request, file->data, 200, "OK", std::string(file->content_type).c_str());
    g_bytes_unref(file->data);
}

GtkWidget* view_for_automation(WebKitAutomationSession*, WebKitWebView* view) {
    return GTK_WIDGET(view);
}

}  // namespace

PageView::PageView(bool automation, CallHandler on_call, DropHandler on_drop, CloseHandler on_close)
    : on_call_(std::move(on_call)), on_drop_(std::move(on_drop)), on_close_(std::move(on_close)) {
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/com.pixmarl.app/webkit";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/com.pixmarl.app/webkit";
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_page_file, nullptr,
                                           nullptr);
    // A secure origin of its own, so the page keeps its local storage like any web site.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), scheme.c_str());
    if (automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_ = webkit_user_content_manager_new();
    WebKitUserScript* bridge = webkit_user_script_new(
        resource_text(kBridgeScriptResource).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, bridge);
    webkit_user_script_unref(bridge);
    // Answers go back through a function call (deliver_answer), never through WebKit's reply
    // to the message: that needs a value made in the message's JavaScript context, which WebKit
    // drops after a few idle seconds and replaces with a new one, while a call may wait minutes
    // for its answer (a file dialog left open). A value made in the dropped context and read in
    // the new one mixes two JavaScript engines' strings and corrupts their memory.
    g_signal_connect(content_, "script-message-received::pixmarl", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(content_, kMessageChannel);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content_,
                                         "is-controlled-by-automation", automation, nullptr));
    g_object_ref_sink(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    limit_context_menu(view_);
}

PageView::~PageView() {
    *handle_ = nullptr;
    if (reload_source_ != 0) g_source_remove(reload_source_);
    if (kept_out_dir_ != nullptr) webkit_user_script_unref(kept_out_dir_);
    g_clear_object(&drag_with_data_);
    g_clear_object(&dropped_drag_);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
}

void PageView::load_page() {
    own_load_pending_ = true;
    webkit_web_view_load_uri(view_, std::string(kPageStartUrl).c_str());
}

bool PageView::deliver_event(const std::string& event, const std::string& payload_json,
                             const std::string& fields_json) {
    if (!page_alive_) return false;
    call_page("if (window.__PIXMARL_DELIVER__) window.__PIXMARL_DELIVER__(event, payload, fields);",
              {{"event", event}, {"payload", payload_json}, {"fields", fields_json}});
    return true;
}

void PageView::keep_out_dir(const std::string& folder) {
    if (kept_out_dir_ != nullptr) {
        webkit_user_content_manager_remove_script(content_, kept_out_dir_);
        webkit_user_script_unref(kept_out_dir_);
    }
    // Runs before the page's own script reads the store. The folder goes in as a JSON string in
    // ASCII, which is a script's string literal too. A page without storage keeps its default.
    const std::string source = std::string("try { localStorage.setItem('") + kOutDirKey + "', " +
                               Json(folder).dump(-1, ' ', true, Json::error_handler_t::replace) +
                               "); } catch (_) {}";
    kept_out_dir_ =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // Added scripts run in pages loaded later, never in the page shown now.
    webkit_user_content_manager_add_script(content_, kept_out_dir_);
}

void PageView::deliver_answer(const std::string& call_id, const std::string& envelope_json) {
    // A call made by a page whose web process died is not answered: the page that replaced it
    // knows nothing of it.
    if (!page_alive_) return;
    call_page("if (window.__PIXMARL_ANSWER__) window.__PIXMARL_ANSWER__(id, answer);",
              {{"id", call_id}, {"answer", envelope_json}});
}

void PageView::call_page(const char* body,
                         std::initializer_list<std::pair<const char*, std::string>> texts) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, text] : texts) {
        g_variant_builder_add(&arguments, "{sv}", name, g_variant_new_string(text.c_str()));
    }
    // The texts travel as arguments of the function, never spliced into script text. WebKit
    // turns them into values of the page there and then, on this thread.
    webkit_web_view_call_async_javascript_function(view_, body, -1,
                                                   g_variant_builder_end(&arguments), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

app::Reply PageView::reply_for(std::string call_id) {
    // Answered from any thread; delivered on the main thread while the view exists.
    auto send = [view = handle_, id = std::move(call_id)](const Json& envelope) {
        std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
        run_on_main_thread([view, id, text = std::move(text)] {
            if (*view != nullptr) (*view)->deliver_answer(id, text);
        });
    };
    return app::Reply(
        [send](Json value) {
            send({{"ok", true}, {"value", std::move(value)}});
        },
        [send](std::string text) {
            send({{"ok", false}, {"error", std::move(text)}});
        });
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     PageView* self) {
    // The driver gets the program's own window, already showing the page.
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), self->view_);
}

void PageView::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message,
                          PageView* self) {
    self->losses_since_page_ran_ = 0;
    // Read at once: the message's value lives only as long as this signal.
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    const Json call = Json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    // Without its id a call cannot be answered (not the page API's): dropped.
    if (!call.is_object() || !call.contains("id") || !call["id"].is_string()) return;
    app::Reply answer = self->reply_for(call["id"].get<std::string>());
    if (!call.contains("cmd") || !call["cmd"].is_string()) {
        answer.reject("invalid page call");
        return;
    }
    // Taken by reference: the dispatcher refuses arguments nested too deep before anything
    // copies them, and a copy of such a value recurses until the stack runs out.
    static const Json kNoArgs = Json::object();
    const Json& args = call.contains("args") ? call["args"] : kNoArgs;
    self->on_call_(call["cmd"].get<std::string>(), args, std::move(answer));
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, PageView* self) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // The window shows its page and never leaves it: only the loads the program starts
            // itself (at start, and after a web process died) go ahead. A reload, going back or
            // forward, a link, a dropped file or a script never replaces the page, which would
            // lose what the user has chosen and entered.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const bool own_load = self->own_load_pending_ &&
                                  webkit_navigation_action_get_navigation_type(action) ==
                                      WEBKIT_NAVIGATION_TYPE_OTHER &&
                                  uri != nullptr && std::string_view(uri) == kPageStartUrl;
            if (own_load) {
                self->own_load_pending_ = false;
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void PageView::on_view_close(WebKitWebView*, PageView* self) {
    self->on_close_();
}

void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         PageView* self) {
    // The view would stay blank: the page is loaded afresh in a new web process. Everything else
    // goes on (a running job, the window, the tray); the new page starts with its own state, and
    // the events sent from then on reach it.
    g_message("the page's web process %s; the page is reloaded", termination_text(reason));
    self->page_alive_ = false;
    ++self->page_serial_;
    // A page whose process keeps dying is never given up, but each time it comes back a little
    // later, so that processes dying one after the other are not started again in a busy loop.
    // (A process that dies before it has told WebKit its pid takes the program down inside
    // WebKit's launcher, a g_error no handler here can stop.)
    const int losses = std::min(self->losses_since_page_ran_, kLongestReloadPauseStep);
    ++self->losses_since_page_ran_;
    if (self->reload_source_ != 0) g_source_remove(self->reload_source_);
    self->reload_source_ = g_timeout_add(kFirstReloadPauseMs << losses, reload_page, self);
}

gboolean PageView::reload_page(gpointer data) {
    auto* self = static_cast<PageView*>(data);
    self->reload_source_ = 0;
    self->page_alive_ = true;
    self->load_page();
    return G_SOURCE_REMOVE;
}

gboolean PageView::on_drag_drop(GtkWidget*, GdkDragContext* context, int, int, guint,
                                PageView* self) {
    g_set_object(&self->dropped_drag_, context);
    if (self->drag_with_data_ == context) self->deliver_drop(context);
    return FALSE;  // WebKit carries on with its own drop handling
}

void PageView::on_drag_data_received(GtkWidget*, GdkDragContext* context, int, int,
                                     GtkSelectionData* data, guint, guint, PageView* self) {
    if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) {
        return;
    }
    const int length = gtk_selection_data_get_length(data);
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
    g_set_object(&self->drag_with_data_, context);
    self->drag_paths_ = length > 0 && bytes != nullptr
                            ? local_paths_from_uri_list(std::string_view(bytes, length))
                            : std::vector<std::string>{};
    if (self->dropped_drag_ == context) self->deliver_drop(context);
}

void PageView::deliver_drop(GdkDragContext*) {
    std::vector<std::string> paths = std::move(drag_paths_);
    drag_paths_.clear();
    g_clear_object(&drag_with_data_);
    g_clear_object(&dropped_drag_);
    if (!paths.empty()) on_drop_(std::move(paths));
}

}  // namespace pixmarl::shell
