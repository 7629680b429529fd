// A "batch" job: its settings read from the job's parameters, its progress and cancel bound to
// the job, the batch run into one zip archive.
#pragma once

#include "core/job_records.hpp"
#include "core/job_task.hpp"
#include "pixmarl/batch.hpp"

namespace pixmarl::app {

// "format" (a string; empty keeps each image's format; a bad name fails), "quality" (a
// non-negative integer clamped to 1..100, else 85), "maxSide" (a non-negative integer, low 32
// bits, at least 16), "watermarkText" (a string). Wrong types take the defaults.
BatchParams read_batch_params(const Json& params);

// Runs the batch of `job`; the archive is the outcome's only file. A failure, "已取消" after a
// cancel included, is thrown as the job's error.
OpOutcome run_batch_job(const JobTask& job);

}  // namespace pixmarl::app
