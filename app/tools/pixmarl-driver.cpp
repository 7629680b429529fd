// Drives the command layer from a script: one call per line on standard input as
// {"cmd": NAME, "args": {...}}, every outcome as one compact JSON line on standard output:
// {"answer": VALUE}, {"reject": TEXT} or {"event": NAME, "payload": VALUE}, in the order they
// happen. After an answered start_op the next call waits for that job's "op-finished"; at the
// end of input every running job is waited for.
//
// The driver is a desktop without a person at it: the file dialogs answer as if the user
// closed them without choosing, and the close behaviour is kept in memory only.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/dispatcher.hpp"
#include "core/shell.hpp"

namespace {

using pixmarl::app::Json;
using pixmarl::app::Reply;

// One output line, whole: events come from job workers while the main thread answers calls.
class Output {
  public:
    void line(const Json& value) {
        // Every text this layer sends is valid UTF-8; replacing keeps a line whatever comes.
        std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

class DriverShell final : public pixmarl::app::Shell {
  public:
    explicit DriverShell(Output& output) : output_(output) {}

    void emit(const std::string& event, const Json& payload) override {
        output_.line(Json::object({{"event", event}, {"payload", payload}}));
        if (event != "op-finished" || !payload.is_object()) return;
        auto id = payload.find("jobId");
        if (id == payload.end() || !id->is_string()) return;
        std::lock_guard lock(mutex_);
        finished_.insert(id->get<std::string>());
        changed_.notify_all();
    }

    void pick_images(const pixmarl::app::DialogRequest&, Reply reply) override {
        reply.resolve(Json::object({{"names", Json::array()}, {"paths", Json::array()}}));
    }

    void pick_save_dir(const pixmarl::app::DialogRequest&, Reply reply) override {
        reply.resolve(Json::object({{"path", nullptr}}));
    }

    void get_close_action(Reply reply) override {
        std::string action;
        {
            std::lock_guard lock(mutex_);
            action = close_action_;
        }
        reply.resolve(Json::object({{"action", action}}));
    }

    void resolve_close(const std::string& action, bool remember, Reply reply) override {
        if (action != "tray" && action != "quit") {
            reply.reject("action 必须是 tray 或 quit");
            return;
        }
        if (remember) {
            std::lock_guard lock(mutex_);
            close_action_ = action;
        }
        // No window to hide and no program to end: the script goes on.
        reply.resolve(Json::object({{"ok", true}}));
    }

    void started(const std::string& job_id) {
        std::lock_guard lock(mutex_);
        started_.insert(job_id);
    }

    void wait_finished(const std::string& job_id) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_.count(job_id) != 0; });
    }

    void wait_all_finished() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (const std::string& id : started_) {
                if (finished_.count(id) == 0) return false;
            }
            return true;
        });
    }

  private:
    Output& output_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> started_;
    std::set<std::string> finished_;
    std::string close_action_ = "ask";
};

// The moment one call is answered, with the id of the job it started ("" for any other call).
class Answered {
  public:
    void set(std::string job_id) {
        std::lock_guard lock(mutex_);
        job_id_ = std::move(job_id);
        done_ = true;
        changed_.notify_all();
    }

    std::string wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        return job_id_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::string job_id_;
};

}  // namespace

int main() {
    // Workers hold the shell until their job ends, so it lives as long as the process.
    static Output output;
    static DriverShell shell(output);

    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json call = Json::parse(text, nullptr, false);
        if (call.is_discarded() || !call.is_object() || !call.contains("cmd") ||
            !call["cmd"].is_string()) {
            output.line(Json::object({{"reject", "invalid call line: " + text}}));
            continue;
        }
        const std::string name = call["cmd"].get<std::string>();
        // Taken by reference: the dispatcher refuses arguments nested too deep before anything
        // copies them, and a copy of such a value recurses until the stack runs out.
        static const Json kNoArgs = Json::object();
        const Json& args = call.contains("args") ? call["args"] : kNoArgs;

        // Calls that touch files answer from another thread; the next line waits for the answer,
        // so that the output keeps the order of the calls.
        auto answered = std::make_shared<Answered>();
        pixmarl::app::dispatch_or_reject(
            shell, name, args,
            Reply(
                [name, answered](Json value) {
                    std::string job_id;
                    if (name == "start_op" && value.is_object() && value.contains("jobId") &&
                        value["jobId"].is_string()) {
                        job_id = value["jobId"].get<std::string>();
                        shell.started(job_id);
                    }
                    output.line(Json::object({{"answer", std::move(value)}}));
                    answered->set(std::move(job_id));
                },
                [answered](std::string reason) {
                    output.line(Json::object({{"reject", std::move(reason)}}));
                    answered->set({});
                }));
        const std::string job_id = answered->wait();
        if (!job_id.empty()) shell.wait_finished(job_id);
    }
    shell.wait_all_finished();
    // Ends as the desktop program does, at once, with no clean-up at exit: a job's worker may
    // still be ending (its thread's library state is being freed), and the libraries' own exit
    // handlers (libzip's crypto library) must not free what it is still using.
    std::fflush(stdout);
    _exit(0);
}
