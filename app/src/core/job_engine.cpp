// The job engine: admission by one atomic flag, job ids, the cancel registry, detached workers.
#include "core/job_engine.hpp"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/op_runner.hpp"
#include "pixmarl/error.hpp"
#include "pixmarl/text.hpp"

namespace pixmarl::app {
namespace {

constexpr const char* kBusy = "已有任务在执行，请等它完成或取消";

// Creates `dir` and its missing parents; an existing folder is fine. Answers 0 or the errno of
// the mkdir that failed: the look that follows a failure must not replace its reason, or a
// refused folder would read as a missing one.
int create_dir_all(const std::filesystem::path& dir) {
    if (dir.empty()) return 0;
    auto make_this_folder = [&]() -> int {
        if (::mkdir(dir.c_str(), 0777) == 0) return 0;
        const int err = errno;
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return err;
    };
    const int err = make_this_folder();
    if (err != ENOENT) return err;
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir) return ENOENT;
    if (int parent_err = create_dir_all(parent)) return parent_err;
    return make_this_folder();
}

std::int64_t unix_millis_now() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// The number of items the page is told to expect. "qrcode" without a texts array fails.
std::uint64_t expected_total(const std::string& op, const std::vector<std::string>& paths,
                             const Json& params) {
    if (op == "pdf" || op == "stitch" || op == "batch" || op == "split" || op == "gridcut") {
        return 1;
    }
    if (op == "qrcode") {
        auto texts = params.is_object() ? params.find("texts") : params.end();
        if (!params.is_object() || texts == params.end() || !texts->is_array()) {
            throw Error("qrcode 需要 texts 参数");
        }
        return texts->size();
    }
    return paths.size();
}

// start_op once the engine is claimed. A refusal is thrown; the caller hands the flag back.
Json start_claimed(Shell& shell, std::string op, std::vector<std::string> paths,
                   std::string out_dir, Json params) {
    if (paths.empty() && op != "qrcode") throw Error("请先选择图片");
    if (trim_white_space(out_dir).empty()) throw Error("请先选择输出目录");
    // The folder is made from the text as received: a trailing blank is part of the name.
    std::filesystem::path out_path(out_dir);
    // The system would stop reading the name at a NUL and make another folder.
    if (out_dir.find('\0') != std::string::npos) {
        throw Error(std::string("输出目录创建失败: ") + kNulInPathText);
    }
    if (int err = create_dir_all(out_path)) throw Error("输出目录创建失败: " + os_error_text(err));

    std::string job_id = make_job_id(unix_millis_now(), job_counter().fetch_add(1));
    Json reply = Json::object({{"jobId", job_id}, {"total", expected_total(op, paths, params)}});

    CancelFlag cancel;
    job_registry().insert(job_id, cancel);
    try {
        // Noted before the worker runs, so that its first event never comes before its start.
        job_status().started(job_id, op, reply["total"].get<std::uint64_t>());
        JobTask task{
            &shell, job_id, std::move(op), std::move(paths), std::move(out_path), std::move(params),
            cancel};
        std::thread(run_job_thread, std::move(task)).detach();
    } catch (...) {
        job_registry().remove(job_id);
        job_status().forget(job_id);
        throw Error("failed to spawn thread");
    }
    // Nothing may fail from here on: the worker owns the flag now.
    return reply;
}

}  // namespace

void JobRegistry::insert(const std::string& job_id, CancelFlag flag) {
    std::lock_guard lock(mutex_);
    flags_.insert_or_assign(job_id, std::move(flag));
}

void JobRegistry::cancel(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(job_id);
    if (it != flags_.end()) it->second.set();
}

void JobRegistry::remove(const std::string& job_id) {
    decltype(flags_)::node_type released;  // the registry's share is dropped after the unlock
    std::lock_guard lock(mutex_);
    auto it = flags_.find(job_id);
    if (it != flags_.end()) released = flags_.extract(it);
}

bool JobRegistry::contains(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    return flags_.count(job_id) != 0;
}

void JobStatus::started(const std::string& job_id, const std::string& op, std::uint64_t total) {
    Json job = Json::object({{"finished", nullptr},
                             {"jobId", job_id},
                             {"op", op},
                             {"progress", nullptr},
                             {"running", true},
                             {"total", total}});
    std::lock_guard lock(mutex_);
    job_.swap(job);
}

bool JobStatus::is_current(const std::string& job_id) const {
    return job_.is_object() && job_.at("jobId").get_ref<const std::string&>() == job_id;
}

void JobStatus::progressed(const Json& payload) {
    auto id = payload.find("jobId");
    if (id == payload.end() || !id->is_string()) return;
    Json copy = payload;
    std::lock_guard lock(mutex_);
    if (is_current(id->get_ref<const std::string&>())) job_.at("progress").swap(copy);
}

void JobStatus::finished(const std::string& job_id, const Json& payload) noexcept {
    std::lock_guard lock(mutex_);
    if (!is_current(job_id)) return;
    // Nothing here allocates until the payload is copied: the end is noted even when memory
    // is short, and then a page that asks sees the failure form.
    job_.at("running") = false;
    try {
        job_.at("finished") = payload;
    } catch (...) {
        // "finished" stays null
    }
}

void JobStatus::forget(const std::string& job_id) {
    Json released;  // dropped after the unlock
    std::lock_guard lock(mutex_);
    if (is_current(job_id)) job_.swap(released);
}

Json JobStatus::current() {
    std::lock_guard lock(mutex_);
    return job_;
}

std::atomic<bool>& job_busy_flag() {
    static std::atomic<bool>* flag = new std::atomic<bool>(false);
    return *flag;
}

std::atomic<std::uint64_t>& job_counter() {
    static std::atomic<std::uint64_t>* counter = new std::atomic<std::uint64_t>(0);
    return *counter;
}

JobRegistry& job_registry() {
    static JobRegistry* registry = new JobRegistry;
    return *registry;
}

JobStatus& job_status() {
    static JobStatus* status = new JobStatus;
    return *status;
}

std::string make_job_id(std::int64_t unix_millis, std::uint64_t counter) {
    std::uint64_t millis = unix_millis < 0 ? 0 : static_cast<std::uint64_t>(unix_millis);
    return "job-" + std::to_string(millis) + "-" + std::to_string(counter);
}

Json start_op(Shell& shell, std::string op, std::vector<std::string> paths, std::string out_dir,
              Json params) {
    if (job_busy_flag().exchange(true)) throw Error(kBusy);
    try {
        return start_claimed(shell, std::move(op), std::move(paths), std::move(out_dir),
                             std::move(params));
    } catch (...) {
        // Every refusal after the claim, whatever threw it, frees the engine again.
        job_busy_flag().store(false);
        throw;
    }
}

Json cancel_op(const std::string& job_id) {
    job_registry().cancel(job_id);
    return Json::object({{"ok", true}});
}

Json current_job() {
    return job_status().current();
}

Json finished_payload(const JobTask& task, const std::function<OpOutcome()>& run) {
    Json payload = Json::object();
    payload["jobId"] = task.job_id;
    payload["outDir"] = path_text(task.out_dir);
    payload["files"] = Json::array();
    payload["errors"] = Json::array();
    try {
        OpOutcome outcome = run();
        for (Json& file : outcome.files) payload["files"].push_back(std::move(file));
        for (const FileError& error : outcome.errors) {
            payload["errors"].push_back(file_error_json(error));
        }
        payload["ok"] = true;
        return payload;
    } catch (const Error& e) {
        payload["error"] = error_text(e);
    } catch (const std::exception& e) {
        // An internal fault, not bad input: the job still ends, with the fault's own text.
        payload["error"] = error_text(e);
    } catch (...) {
        payload["error"] = "";
    }
    payload["ok"] = false;
    payload["files"] = Json::array();
    payload["errors"] = Json::array();
    return payload;
}

void run_job_thread(JobTask task) {
    Json payload;
    try {
        payload = finished_payload(task, [&] { return run_op(task); });
    } catch (...) {
        // Not even the failure form could be built (out of memory): the engine is freed all the
        // same, and the page hears nothing rather than something wrong.
    }
    // The engine is free before the page hears of the end, so a start sent from the page's
    // "op-finished" handler is accepted. The end is noted before that: a job started next is
    // never taken for this one's end.
    job_registry().remove(task.job_id);
    job_status().finished(task.job_id, payload);
    job_busy_flag().store(false);
    if (!payload.is_null()) emit_quietly(*task.shell, "op-finished", payload);
#if defined(__GLIBC__)
    // The program may stay idle for days after a job: what the job freed goes back to the
    // system instead of staying with the allocator.
    ::malloc_trim(0);
#endif
}

}  // namespace pixmarl::app
