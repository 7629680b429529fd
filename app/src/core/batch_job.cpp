// The batch operation bound to a job: progress goes out as the job's "op-progress" events, the
// cancel test reads the job's cancel flag.
#include "core/batch_job.hpp"

#include <algorithm>

#include "core/op_params.hpp"

namespace pixmarl::app {
namespace {

class JobReporter final : public ProgressReporter {
  public:
    explicit JobReporter(const JobTask& job) : job_(job) {}

    void report(std::uint64_t done, std::uint64_t total, std::string_view current) override {
        emit_progress(*job_.shell, job_.job_id, done, total, current);
    }
    bool is_cancelled() override { return job_.cancel.is_set(); }
    bool cancel_asked() const override { return job_.cancel.is_set(); }

  private:
    const JobTask& job_;
};

}  // namespace

BatchParams read_batch_params(const Json& params) {
    BatchParams out;
    // The format is checked first: a bad one fails the job before anything else happens.
    auto format = param_text(params, "format");
    if (format && !format->empty()) out.format = parse_out_format(*format);
    out.quality = param_quality(params).value_or(85);
    if (auto max_side = param_unsigned(params, "maxSide")) {
        out.max_side = std::max<std::uint32_t>(*max_side, 16);
    }
    out.watermark_text = param_text(params, "watermarkText");
    return out;
}

OpOutcome run_batch_job(const JobTask& job) {
    BatchParams params = read_batch_params(job.params);
    std::vector<std::filesystem::path> paths(job.paths.begin(), job.paths.end());
    JobReporter reporter(job);
    OutputFile archive = batch_op(paths, job.out_dir, params, reporter);
    return OpOutcome{{output_file_json(archive)}, {}};
}

}  // namespace pixmarl::app
