// Shared helpers for the command layer's tests: a shell that records what it is sent, calls
// through the dispatcher, and the pixmarl-driver program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/shell.hpp"
#include "pixmarl/format.hpp"
#include "test_support.hpp"

namespace pixmarl::test {

using app::Json;

struct Event {
    std::string name;
    Json payload;
};

// A shell that records every event. `on_event` runs on the emitting thread after the event is
// recorded, so a test can act at a chosen point of a job (call start_op, cancel_op, …).
class RecordingShell final : public app::Shell {
  public:
    std::function<void(const Event&)> on_event;

    // A job's worker may still be inside emit when the test has seen what it waited for.
    ~RecordingShell() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return emitting_ == 0; });
    }

    void emit(const std::string& event, const Json& payload) override {
        Event recorded{event, payload};
        {
            std::lock_guard lock(mutex_);
            ++emitting_;
            events_.push_back(recorded);
        }
        struct Done {
            RecordingShell& shell;
            ~Done() {
                std::lock_guard lock(shell.mutex_);
                --shell.emitting_;
                shell.changed_.notify_all();
            }
        } done{*this};
        if (on_event) on_event(recorded);
    }

    void pick_images(const app::DialogRequest& request, app::Reply reply) override {
        dialog_requests.push_back(request);
        reply.resolve(Json::parse(R"({"names": ["a.png"], "paths": ["/pictures/a.png"]})"));
    }
    void pick_save_dir(const app::DialogRequest& request, app::Reply reply) override {
        dialog_requests.push_back(request);
        reply.reject("目录对话框失败: test");
    }
    // What each dialog call asked for, in order (dialogs are called on the calling thread).
    std::vector<app::DialogRequest> dialog_requests;
    void get_close_action(app::Reply reply) override {
        reply.resolve(Json::object({{"action", "tray"}}));
    }
    void resolve_close(const std::string& action, bool remember, app::Reply reply) override {
        close_calls.emplace_back(action, remember);
        if (action != "tray" && action != "quit") {
            reply.reject("action 必须是 tray 或 quit");
        } else {
            reply.resolve(Json::object({{"ok", true}}));
        }
    }
    std::vector<std::pair<std::string, bool>> close_calls;

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The events of one job, in order.
    std::vector<Event> job_events(const std::string& job_id) const {
        std::vector<Event> out;
        for (const Event& e : events()) {
            if (e.payload.is_object() && e.payload.value("jobId", "") == job_id) out.push_back(e);
        }
        return out;
    }

    // The "op-finished" payload of `job_id`, waiting for it and for its handler to return (the
    // test fails after 60 s).
    Json wait_finished(const std::string& job_id) {
        std::unique_lock lock(mutex_);
        const Json* found = nullptr;
        bool arrived = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            if (emitting_ != 0) return false;
            for (const Event& e : events_) {
                if (e.name == "op-finished" && e.payload.value("jobId", "") == job_id) {
                    found = &e.payload;
                    return true;
                }
            }
            return false;
        });
        if (!arrived) {
            ADD_FAILURE() << "no op-finished for " << job_id;
            return Json();
        }
        return *found;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    int emitting_ = 0;
};

// The answer of one call: a value or a rejection text.
struct CallResult {
    std::optional<Json> answer;
    std::optional<std::string> rejection;
};

// Calls `name` through the dispatcher and waits for its answer, which the commands that touch
// files send from another thread.
inline CallResult call(app::Shell& shell, const std::string& name, const Json& args) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        CallResult result;
    };
    auto pending = std::make_shared<Pending>();
    auto finish = [pending](auto&& fill) {
        std::lock_guard lock(pending->mutex);
        fill(pending->result);
        pending->done = true;
        pending->changed.notify_all();
    };
    app::dispatch_or_reject(
        shell, name, args,
        app::Reply(
            [finish](Json value) { finish([&](CallResult& r) { r.answer = std::move(value); }); },
            [finish](std::string text) {
                finish([&](CallResult& r) { r.rejection = std::move(text); });
            }));
    std::unique_lock lock(pending->mutex);
    pending->changed.wait(lock, [&] { return pending->done; });
    return pending->result;
}

inline CallResult call(app::Shell& shell, const std::string& name, const char* args) {
    return call(shell, name, Json::parse(args));
}

// (done, total, current) of each "op-progress" event.
inline std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress_of(
    const std::vector<Event>& events) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
    for (const Event& e : events) {
        if (e.name != "op-progress") continue;
        out.emplace_back(e.payload["done"].get<std::uint64_t>(),
                         e.payload["total"].get<std::uint64_t>(),
                         e.payload["current"].get<std::string>());
    }
    return out;
}

// pixmarl-driver, as the build made it.
inline std::filesystem::path driver_path() {
    return PIXMARL_DRIVER_PATH;
}

// Feeds `calls` (one JSON text each) to the driver in `work_dir`; its output lines, parsed.
// `environment` holds shell assignments for the driver ("PATH=/x:\"$PATH\""), or a command that
// runs the command line after it ("setpriv --reuid=65534 …").
inline std::vector<Json> run_driver(const std::vector<std::string>& calls,
                                    const std::filesystem::path& work_dir,
                                    const std::string& environment = {},
                                    const std::filesystem::path& driver = driver_path()) {
    std::filesystem::path input = work_dir / "driver-input.jsonl";
    std::string text;
    for (const std::string& line : calls) text += line + "\n";
    write_text(input, text);
    // A driver that hangs fails the test here instead of holding it until ctest's timeout. Only
    // its standard output is read: the subshell keeps its stderr (and that of the programs it
    // starts) away from the output that run_command collects.
    CommandResult result =
        run_command("(cd " + shell_quote(work_dir.string()) + " && " + environment +
                    " /usr/bin/timeout -k 5 120 " + shell_quote(driver.string()) + " < " +
                    shell_quote(input.string()) + " 2>/dev/null)");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::vector<Json> lines;
    std::size_t start = 0;
    while (start < result.output.size()) {
        std::size_t end = result.output.find('\n', start);
        if (end == std::string::npos) end = result.output.size();
        if (end > start) lines.push_back(Json::parse(result.output.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// A small generated picture saved at `path` in `format`; the path as text.
inline std::string make_picture(const std::filesystem::path& path, std::uint32_t width = 24,
                                std::uint32_t height = 16, OutFormat format = OutFormat::Png) {
    save_image(make_test_image(width, height, PixelType::Rgb8), path, format, std::nullopt);
    return path.string();
}

// Starts a job through the dispatcher and waits for its end: the start answer and the
// "op-finished" payload. The test fails when the start is refused.
struct FinishedJob {
    Json answer;
    Json finished;
    std::vector<Event> events;  // the job's own, in order
};

inline FinishedJob run_job(RecordingShell& shell, const std::string& op,
                           const std::vector<std::string>& paths,
                           const std::filesystem::path& out_dir, const Json& params) {
    FinishedJob job;
    CallResult result =
        call(shell, "start_op",
             Json::object(
                 {{"op", op}, {"paths", paths}, {"outDir", out_dir.string()}, {"params", params}}));
    if (!result.answer) {
        ADD_FAILURE() << "start_op refused: " << result.rejection.value_or("");
        return job;
    }
    job.answer = *result.answer;
    const std::string id = job.answer["jobId"].get<std::string>();
    job.finished = shell.wait_finished(id);
    job.events = shell.job_events(id);
    return job;
}

}  // namespace pixmarl::test
