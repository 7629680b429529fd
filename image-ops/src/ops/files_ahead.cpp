// Files made ahead and written in order. A source made ahead keeps its encoded files in memory
// (HeldOutputs) until its turn; the source whose turn has come is made straight into the
// output folder, with every core the pool has to spare. A source that does not probe is never
// made ahead (its cost is unknown), so an input that an earlier output of the same job creates
// is read at its turn, as one file after the other would read it.
#include "pixmarl/files_ahead.hpp"

#include <algorithm>
#include <limits>

#include "format/image_limits.hpp"
#include "pixmarl/format.hpp"
#include "util/lookahead.hpp"

namespace pixmarl {

std::uint64_t estimated_work_bytes(const std::filesystem::path& source) {
    try {
        const ProbeInfo probe = probe_image(source);
        // The decoded picture at 8 bits per channel (JPEG has no alpha), and as much again for
        // what an operation makes from it: a turned copy, a converted one, the encoded files.
        const std::uint64_t per_pixel = probe.format == "jpg" ? 3 : 4;
        return 2 * per_pixel * probe.width * probe.height;
    } catch (const std::exception&) {
        return std::numeric_limits<std::uint64_t>::max();
    }
}

std::uint64_t files_ahead_budget() {
    return std::min<std::uint64_t>(512ull << 20, created_image_limit_bytes());
}

FilesAhead::FilesAhead(std::vector<std::filesystem::path> sources, Operation operation)
    : sources_(std::move(sources)), operation_(std::move(operation)) {
    made_.resize(sources_.size());
    ahead_ = std::make_unique<util::LookAhead>(
        sources_.size(), files_ahead_budget(),
        [this](std::size_t i) { return estimated_work_bytes(sources_[i]); },
        [this](std::size_t i) {
            auto made = std::make_unique<HeldOutputs>();
            try {
                operation_(i, *made);
            } catch (...) {
                made->hold_failure(std::current_exception());
            }
            const std::uint64_t kept = made->held_bytes();
            made_[i] = std::move(made);
            return kept;
        });
}

FilesAhead::~FilesAhead() {
    ahead_.reset();
}

void FilesAhead::write(std::size_t index, FolderWriter& out) {
    struct Done {
        util::LookAhead& ahead;
        std::size_t index;
        ~Done() { ahead.done(index); }
    };
    if (ahead_->take(index)) {
        Done done{*ahead_, index};
        std::unique_ptr<HeldOutputs> made = std::move(made_[index]);
        made->write_to(out);
    } else {
        Done done{*ahead_, index};
        operation_(index, out);
    }
}

}  // namespace pixmarl
