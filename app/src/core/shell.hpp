// What the command and job layer needs of the desktop shell, and how page calls are answered.
// The desktop program implements Shell on GTK; tests and the driver implement it with recorders.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pixmarl::app {

using Json = nlohmann::json;

// The answer channel of one page call. Exactly one of resolve or reject is called, once, from
// any thread.
class Reply {
  public:
    using Resolve = std::function<void(Json value)>;
    using Reject = std::function<void(std::string text)>;

    Reply(Resolve resolve, Reject reject)
        : resolve_(std::move(resolve)), reject_(std::move(reject)) {}

    void resolve(Json value) const { resolve_(std::move(value)); }
    void reject(std::string text) const { reject_(std::move(text)); }

  private:
    Resolve resolve_;
    Reject reject_;
};

// What a page's dialog call may say beyond its command, all of it optional: the folders to open
// the dialog in, best first (the shell takes the first that is a folder it can show, else the
// home folder), and the page's own name for what the pick is for, which the shell hands back
// with the answer should that answer reach a page loaded afresh (the one that asked lost its web
// process while its dialog was open).
struct DialogRequest {
    std::vector<std::string> start_dirs;
    std::string purpose;  // empty when the call names none
};

// One Shell serves the whole process: job workers keep a pointer to it and emit through it until
// their job ends, so it is never destroyed while the program runs (the program may even end with
// a job still running).
class Shell {
  public:
    virtual ~Shell() = default;

    // Sends a named event with its payload to every listener of the page. Callable from any
    // thread; failures are dropped.
    virtual void emit(const std::string& event, const Json& payload) = 0;

    // The native dialogs. They answer `reply` later, while the shell keeps serving other calls:
    // {"names": [...], "paths": [...]} / {"path": ...} or their rejection texts.
    virtual void pick_images(const DialogRequest& request, Reply reply) = 0;
    virtual void pick_save_dir(const DialogRequest& request, Reply reply) = 0;

    // The close-button behaviour, which the shell owns. get_close_action answers
    // {"action": "ask" | "tray" | "quit"}; resolve_close answers {"ok": true} or rejects with
    // "action 必须是 tray 或 quit".
    virtual void get_close_action(Reply reply) = 0;
    virtual void resolve_close(const std::string& action, bool remember, Reply reply) = 0;
};

}  // namespace pixmarl::app
