// Cancels a batch job through the command layer, as the page does, and measures what follows:
// the seconds from the cancel to the job's "op-finished", and the CPU seconds the process spends
// from the cancel until a second after that event (work that is thrown away). First it times one
// image alone, as a batch of that image, for comparison.
// Usage: job_cancel_tool CANCEL_AT OUT_DIR PARAMS_JSON FILE...
//   CANCEL_AT: the cancel is sent on the progress event with that "done" value.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/dispatcher.hpp"
#include "core/shell.hpp"

namespace {

using pixmarl::app::Json;
using pixmarl::app::Reply;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class Shell final : public pixmarl::app::Shell {
  public:
    // Cancels on the progress event whose "done" is cancel_at (none when negative).
    explicit Shell(long cancel_at) : cancel_at_(cancel_at) {}

    void emit(const std::string& event, const Json& payload) override {
        if (event == "op-progress" && payload["done"] == cancel_at_ && !cancelled_) {
            cancelled_ = true;
            cancel_time_ = Clock::now();
            cancel_cpu_ = cpu_seconds();
            pixmarl::app::dispatch_or_reject(*this, "cancel_op",
                                             Json::object({{"jobId", payload["jobId"]}}),
                                             Reply([](Json) {}, [](std::string) {}));
        }
        if (event == "op-finished") {
            std::lock_guard lock(mutex_);
            finished_ = payload;
            end_time_ = Clock::now();
            end_cpu_ = cpu_seconds();
            done_ = true;
            changed_.notify_all();
        }
    }
    void pick_images(const pixmarl::app::DialogRequest&, Reply reply) override {
        reply.reject("no dialogs here");
    }
    void pick_save_dir(const pixmarl::app::DialogRequest&, Reply reply) override {
        reply.reject("no dialogs here");
    }
    void get_close_action(Reply reply) override { reply.reject("no window here"); }
    void resolve_close(const std::string&, bool, Reply reply) override {
        reply.reject("no window here");
    }

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
    }

    const long cancel_at_;
    bool cancelled_ = false;  // touched only by the job's worker, which emits the events
    Clock::time_point cancel_time_, end_time_;
    double cancel_cpu_ = 0, end_cpu_ = 0;
    Json finished_;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// Runs a batch job over `paths` and waits for its end. A job that has just ended may still
// hold the engine for a moment: the start is tried again then.
void run_batch(Shell& shell, const std::string& out_dir, const Json& params, const Json& paths) {
    const Json args =
        Json::object({{"op", "batch"}, {"paths", paths}, {"outDir", out_dir}, {"params", params}});
    for (int attempt = 0;; ++attempt) {
        // The answer may come from another thread.
        auto refused = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answer = refused->get_future();
        pixmarl::app::dispatch_or_reject(
            shell, "start_op", args,
            Reply([refused](Json) { refused->set_value(""); },
                  [refused](std::string text) { refused->set_value(text); }));
        const std::string text = answer.get();
        if (text.empty()) break;
        if (attempt == 500) {
            std::fprintf(stderr, "start_op refused: %s\n", text.c_str());
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    shell.wait();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s CANCEL_AT OUT_DIR PARAMS_JSON FILE...\n", argv[0]);
        return 2;
    }
    const long cancel_at = std::strtol(argv[1], nullptr, 10);
    const std::string out_dir = argv[2];
    const Json params = Json::parse(argv[3]);
    Json paths = Json::array();
    for (int i = 4; i < argc; ++i) paths.push_back(argv[i]);

    // One image alone, for scale (its archive stays in OUT_DIR).
    static Shell alone(-1);
    const auto start = Clock::now();
    run_batch(alone, out_dir, params, Json::array({paths[0]}));
    const double one_image = std::chrono::duration<double>(alone.end_time_ - start).count();

    static Shell shell(cancel_at);
    run_batch(shell, out_dir, params, paths);
    if (!shell.cancelled_ || shell.finished_["error"] != "已取消") {
        std::fprintf(stderr, "the batch was not cancelled: %s\n", shell.finished_.dump().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double to_end =
        std::chrono::duration<double>(shell.end_time_ - shell.cancel_time_).count();
    std::printf(
        "%zu images, cancelled at %ld: end %.2f s after the cancel (one image alone: "
        "%.2f s); CPU after the cancel: %.2f s to the end, %.2f s in all\n",
        paths.size(), cancel_at, to_end, one_image, shell.end_cpu_ - shell.cancel_cpu_,
        cpu_seconds() - shell.cancel_cpu_);
    return 0;
}
