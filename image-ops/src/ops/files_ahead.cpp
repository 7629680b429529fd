// Files made ahead and written in order. A source made ahead keeps its encoded files in memory
// (HeldOutputs) until its turn; the source whose turn has come is made straight into the
// output folder. A source whose files an earlier output of the same job creates, or that
// anyone changes while the job runs, is made again at its turn: the bytes read ahead are no
// longer the file's (util/lookahead.hpp, io::ReadRecord).
#include "pixmarl/files_ahead.hpp"

#include <algorithm>
#include <new>

#include "format/image_limits.hpp"
#include "pixmarl/text.hpp"
#include "pixmarl/work_bytes.hpp"
#include "util/file_reads.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {

std::uint64_t files_ahead_budget() {
    return std::min<std::uint64_t>(512ull << 20, created_image_limit_bytes());
}

std::uint64_t FilesAhead::default_estimate(const SourceShape& source) {
    return exif_strip_work_bytes(source);
}

FilesAhead::FilesAhead(std::vector<std::filesystem::path> sources, Operation operation,
                       Estimate estimate, StopAsked stop_asked)
    : sources_(std::move(sources)), operation_(std::move(operation)) {
    made_.resize(sources_.size());
    ahead_ = std::make_unique<util::LookAhead>(
        sources_.size(), files_ahead_budget(),
        [this, estimate = std::move(estimate)](std::size_t i) {
            const SourceShape shape = source_shape(sources_[i]);
            return add_bytes(reading_bytes(shape), estimate(shape));
        },
        [this](std::size_t i) {
            // The source is read from the start, even if the operation fails before it opens
            // it: a source that is not there yet may be there at its turn.
            io::ReadRecord::note_path(sources_[i]);
            auto made = std::make_unique<HeldOutputs>();
            try {
                operation_(i, *made);
            } catch (const Error&) {
                made->hold_failure(std::current_exception());
            }
            const std::uint64_t kept = made->held_bytes();
            made_[i] = std::move(made);
            return kept;
        },
        std::move(stop_asked));
}

FilesAhead::~FilesAhead() {
    ahead_.reset();
}

void FilesAhead::write(std::size_t index, FolderWriter& out) {
    struct Done {
        util::LookAhead& ahead;
        std::size_t index;
        ~Done() { ahead.done(index); }
    } done{*ahead_, index};
    if (ahead_->take(index)) {
        std::unique_ptr<HeldOutputs> made = std::move(made_[index]);
        std::move(*made).write_to(out);
    } else {
        made_[index].reset();  // made ahead from a file that has changed since, if at all
        const FolderWriter::Mark mark = out.mark();
        try {
            ahead_->turn(
                index, [&] { operation_(index, out); }, [this](std::size_t j) { made_[j].reset(); },
                [&] { out.roll_back(mark); });
        } catch (const std::bad_alloc&) {
            throw out_of_memory_error(path_text(sources_[index]));
        }
    }
}

}  // namespace pixmarl
