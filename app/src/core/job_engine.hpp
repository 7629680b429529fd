// The job engine: one job at a time, each on a worker thread of its own, with an id, a cancel
// flag in the registry and the "op-finished" event at its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/job_records.hpp"
#include "core/job_task.hpp"
#include "core/shell.hpp"

namespace pixmarl::app {

// The cancel flags of running jobs by job id. Its lock is held for one map operation at a time.
class JobRegistry {
  public:
    void insert(const std::string& job_id, CancelFlag flag);
    // Sets the flag of `job_id` when it is registered.
    void cancel(const std::string& job_id);
    void remove(const std::string& job_id);
    bool contains(const std::string& job_id);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, CancelFlag> flags_;
};

// What the engine knows of its newest job, for a page that lost track of it (a page loaded
// afresh while the job runs): the job's start, its last progress event and its end. Its lock is
// held for one read or one change at a time.
class JobStatus {
  public:
    // A new job, running from now on; it replaces whatever was known before.
    void started(const std::string& job_id, const std::string& op, std::uint64_t total);
    // The "op-progress" payload about to be sent; one of another job is not noted.
    void progressed(const Json& payload);
    // The end of the job with its "op-finished" payload (null when none could be built).
    void finished(const std::string& job_id, const Json& payload) noexcept;
    // Forgets the job that never ran (its worker could not be started).
    void forget(const std::string& job_id);
    // null before the first job, else {"finished": payload or null, "jobId", "op",
    // "progress": the last "op-progress" payload or null, "running", "total": the start's}.
    Json current();

  private:
    bool is_current(const std::string& job_id) const;  // under the lock

    std::mutex mutex_;
    Json job_;  // the answer of current()
};

// The process-wide state, created on first use and never destroyed, so a worker still running
// while the process ends never meets a destroyed object.
std::atomic<bool>& job_busy_flag();         // true from a start's claim until its job has ended
std::atomic<std::uint64_t>& job_counter();  // the second number of the next job id
JobRegistry& job_registry();
JobStatus& job_status();

// "job-{milliseconds since the epoch, 0 before it}-{counter}".
std::string make_job_id(std::int64_t unix_millis, std::uint64_t counter);

// Starts a job and answers {"jobId", "total"} as soon as its worker runs; the job's events may
// reach the shell before this returns. Refusals are thrown as pixmarl::Error with their text.
// `shell` must outlive every job.
Json start_op(Shell& shell, std::string op, std::vector<std::string> paths, std::string out_dir,
              Json params);

// Sets the job's cancel flag when it runs; always {"ok": true}.
Json cancel_op(const std::string& job_id);

// The newest job: running, or how it ended (JobStatus::current).
Json current_job();

// The body of a job's worker thread.
void run_job_thread(JobTask task);

// The "op-finished" payload for the result of `run`: its outcome, or the failure form with the
// text of whatever it threw (a pixmarl::Error's message, or the text of an internal fault).
Json finished_payload(const JobTask& task, const std::function<OpOutcome()>& run);

}  // namespace pixmarl::app
