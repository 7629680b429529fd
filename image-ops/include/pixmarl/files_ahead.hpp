// A per-file operation over a list of sources, with the files of later sources made ahead on
// the worker pool while earlier ones are written, and every file written in input order: the
// written files, their names and bytes, and the failures are those of running the operation
// on one source after the other.
//
// Every source's work, ahead or at its turn, reads each file it opens once (io::ReadRecord): its
// files come from one version of its source. What work made ahead may touch: it reads its
// source and the other inputs the operation reads (a logo, the system font), and writes only
// into memory (HeldOutputs); it never looks at the output folder (names are chosen at the
// source's turn) nor at anything of the job but its own held files. At the source's turn its
// files are written only if every file it read still holds the very bytes it read; otherwise
// they are dropped and the source is made then, on the calling thread, as one source after the
// other makes it. Files made at the turn stand the same proof once they are written: if a file
// the work read has changed meanwhile, they are removed and the source is made again (and
// after a few such tries fails with "图片在处理过程中被修改: {path}"). A source too large to
// hold in memory is never made ahead. The rules of the look-ahead underneath are in
// util/lookahead.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "pixmarl/output_writer.hpp"
#include "pixmarl/work_bytes.hpp"

namespace pixmarl {

namespace util {
class LookAhead;
}

class FilesAhead {
  public:
    // Runs on several threads at once, each call with its own index and writer.
    using Operation = std::function<void(std::size_t index, OutputWriter& out)>;
    // The memory making one source's files takes at its peak (pixmarl/work_bytes.hpp), beside
    // its file read whole, which is counted apart; asked once per source, off the list's
    // order. A source whose estimate fails or exceeds the budget is made alone, at its turn.
    using Estimate = std::function<std::uint64_t(const SourceShape& source)>;
    // Whether to stop making files ahead (a cancel): may be asked on any thread at any time.
    using StopAsked = std::function<bool()>;

    // Begins making files ahead at the first write(); `operation` must outlive the object.
    FilesAhead(std::vector<std::filesystem::path> sources, Operation operation,
               Estimate estimate = default_estimate, StopAsked stop_asked = {});
    // Waits for the sources being worked on; whatever was made ahead and not written is dropped.
    ~FilesAhead();
    FilesAhead(const FilesAhead&) = delete;
    FilesAhead& operator=(const FilesAhead&) = delete;

    // Writes the files of source i into `out`, for i = 0, 1, … in order: those made ahead, or
    // made now on the calling thread. Throws what the operation threw for source i, after
    // writing the files it had written before; memory running out at its turn is its failure
    // (io::read_proven).
    void write(std::size_t index, FolderWriter& out);

    // Decoding the source and writing it once in its own format.
    static std::uint64_t default_estimate(const SourceShape& source);

  private:
    std::vector<std::filesystem::path> sources_;
    Operation operation_;
    std::vector<std::unique_ptr<HeldOutputs>> made_;
    std::unique_ptr<util::LookAhead> ahead_;  // last: stopped before the rest goes
};

// The memory that work made ahead may take together.
std::uint64_t files_ahead_budget();

}  // namespace pixmarl
