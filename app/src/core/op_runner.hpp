// Runs the operation of one job: chooses it by name, reads its parameters, calls the image
// library once over all inputs, once per QR text or once per input, and reports progress.
#pragma once

#include "core/job_records.hpp"
#include "core/job_task.hpp"

namespace pixmarl::app {

// The job's outcome. A failure of the whole job (unknown name, a parameter message, a failed
// whole-set operation, a failed split or grid cut, the batch's failure) is thrown as a
// pixmarl::Error whose message is the text the page sees. Runs on the job's worker thread.
OpOutcome run_op(const JobTask& job);

}  // namespace pixmarl::app
