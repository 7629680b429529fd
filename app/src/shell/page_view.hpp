// The web view that shows the embedded page: the pixmarl:// scheme, the page API bridge, the
// navigation guard, file drops, and a fresh page when the one shown loses its web process.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/shell.hpp"

namespace pixmarl::shell {

class PageView {
  public:
    using CallHandler =
        std::function<void(const std::string& name, const app::Json& args, app::Reply reply)>;
    using DropHandler = std::function<void(std::vector<std::string> paths)>;
    using CloseHandler = std::function<void()>;

    // `automation` lets WebKitWebDriver drive this view (and only then). `on_close` hears the
    // page (or the driver) asking to close the view.
    PageView(bool automation, CallHandler on_call, DropHandler on_drop, CloseHandler on_close);
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }

    // Starts loading the page.
    void load_page();

    // Delivers an event to the page's listeners; main thread only. `payload_json` is the payload's
    // JSON text; `fields_json`, a JSON object's text, holds what the shell tells the listeners
    // beside the payload (members of the event object they get). False when there is no page to
    // deliver to (its web process is gone).
    bool deliver_event(const std::string& event, const std::string& payload_json,
                       const std::string& fields_json = "{}");

    // Which page the view shows: a number that changes whenever the page is replaced (its web
    // process died), so that an answer can tell whether the page that asked is still there.
    // Main thread only.
    std::uint64_t page_serial() const { return page_serial_; }

    // Main thread: every page loaded from now on starts with `folder` stored as its output folder
    // (the page's local-storage key "vqx-outdir"). For the folder the user picked last: the page
    // stores it itself, but its web process carries that out in the background and loses it when
    // it dies first, and only a page loaded afresh after such a death reads the store again.
    void keep_out_dir(const std::string& folder);

  private:
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, PageView*);
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, PageView*);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, PageView*);
    static void on_view_close(WebKitWebView*, PageView*);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          PageView*);
    static gboolean reload_page(gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, int, int, guint, PageView*);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, int, int, GtkSelectionData*,
                                      guint, guint, PageView*);

    void deliver_drop(GdkDragContext* context);
    // The answer channel of the page's call `call_id`, usable from any thread.
    app::Reply reply_for(std::string call_id);
    // Main thread: hands the answer's JSON envelope to the page's waiting call.
    void deliver_answer(const std::string& call_id, const std::string& envelope_json);
    // Runs the function `body` in the page with the named texts as its arguments.
    void call_page(const char* body,
                   std::initializer_list<std::pair<const char*, std::string>> texts);

    CallHandler on_call_;
    DropHandler on_drop_;
    CloseHandler on_close_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // This view while it exists, for answers that arrive later.
    std::shared_ptr<PageView*> handle_ = std::make_shared<PageView*>(this);
    bool page_alive_ = true;
    std::uint64_t page_serial_ = 0;
    // The program has asked for its page and the load has not been let through yet.
    bool own_load_pending_ = false;
    // Web processes lost since the page last called the shell (it does so as soon as its script
    // runs): the pause before the next reload grows with them.
    int losses_since_page_ran_ = 0;
    guint reload_source_ = 0;
    WebKitUserScript* kept_out_dir_ = nullptr;

    // WebKit asks for a drag's data while it moves over the view; the drop itself may come before
    // or after that data. Both are kept for the current drag until the drop can be delivered.
    GdkDragContext* drag_with_data_ = nullptr;
    std::vector<std::string> drag_paths_;
    GdkDragContext* dropped_drag_ = nullptr;
};

}  // namespace pixmarl::shell
