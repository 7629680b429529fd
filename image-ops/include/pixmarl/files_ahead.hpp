// A per-file operation over a list of sources, with the files of later sources made ahead on
// the worker pool while earlier ones are written, and every file written in input order: the
// written files, their names and bytes, and the failures are those of running the operation
// on one source after the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "pixmarl/output_writer.hpp"

namespace pixmarl {

namespace util {
class LookAhead;
}

class FilesAhead {
  public:
    // Runs on several threads at once, each call with its own index and writer.
    using Operation = std::function<void(std::size_t index, OutputWriter& out)>;

    // Starts making files ahead at once; `operation` must outlive the object.
    FilesAhead(std::vector<std::filesystem::path> sources, Operation operation);
    // Waits for the sources being worked on; whatever was made ahead and not written is dropped.
    ~FilesAhead();
    FilesAhead(const FilesAhead&) = delete;
    FilesAhead& operator=(const FilesAhead&) = delete;

    // Writes the files of source i into `out`, for i = 0, 1, … in order: those made ahead, or
    // made now on the calling thread. Throws what the operation threw for source i, after
    // writing the files it had written before.
    void write(std::size_t index, FolderWriter& out);

  private:
    std::vector<std::filesystem::path> sources_;
    Operation operation_;
    std::vector<std::unique_ptr<HeldOutputs>> made_;
    std::unique_ptr<util::LookAhead> ahead_;  // last: stopped before the rest goes
};

// How much memory working on `source` may take at its peak, from its probed size; the largest
// value for a file that does not probe, which then goes on its own.
std::uint64_t estimated_work_bytes(const std::filesystem::path& source);

// The memory that files made ahead may take together.
std::uint64_t files_ahead_budget();

}  // namespace pixmarl
