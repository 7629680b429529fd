// What a job hands around: its cancel flag, the progress event, the JSON form of written files
// and failed inputs, and the outcome a finished job reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "pixmarl/names.hpp"

namespace pixmarl::app {

// One job's cancel request. Copies share one flag: the job registry holds one, the job's worker
// the other. It starts false and is only ever set.
class CancelFlag {
  public:
    CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void set() const { flag_->store(true); }
    bool is_set() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// One input of a job that failed: its path text as received (or "第 {} 行" for a QR text) and
// the outermost message of its error.
struct FileError {
    std::string path;
    std::string message;
};

// What a finished job hands back: the JSON forms of the written files in the order the
// operations returned them, and the failed inputs in input order.
struct OpOutcome {
    std::vector<Json> files;
    std::vector<FileError> errors;
};

// {"bytes", "name", "note" (text or null), "path"}.
Json output_file_json(const OutputFile& file);

// {"message", "path"}.
Json file_error_json(const FileError& error);

// The text the page sees for a failure: the exception's (outermost) message as valid UTF-8, so
// that no event or answer carrying it can fail to serialise.
std::string error_text(const std::exception& error);

// Sends "op-progress" {"current", "done", "jobId", "total"}, noted first as the job's last
// progress (JobStatus); a failed emission is dropped.
void emit_progress(Shell& shell, std::string_view job_id, std::uint64_t done, std::uint64_t total,
                   std::string_view current);

// Sends an event, dropping any failure: a job's state never depends on its events arriving.
void emit_quietly(Shell& shell, const std::string& event, const Json& payload) noexcept;

}  // namespace pixmarl::app
