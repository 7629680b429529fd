// Everything one job was started with; moved into the job's worker thread, which owns it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/job_records.hpp"
#include "core/shell.hpp"

namespace pixmarl::app {

struct JobTask {
    Shell* shell = nullptr;          // lives as long as the process: a worker may outlive any call
    std::string job_id;              // "job-{ms}-{counter}"
    std::string op;                  // the operation name as received
    std::vector<std::string> paths;  // the input paths as received, in order
    std::filesystem::path out_dir;   // from the outDir text as received (not trimmed)
    Json params;                     // the parameters as received
    CancelFlag cancel;               // shared with the job registry's entry
};

}  // namespace pixmarl::app
