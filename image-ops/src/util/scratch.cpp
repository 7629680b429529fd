#include "util/scratch.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace pixmarl::util {
namespace {

// Blocks kept for reuse, smallest first, and their bytes in all.
struct KeptBlocks {
    std::vector<ScratchBlock> blocks;
    std::size_t total = 0;

    // The smallest block for which `fits(size)` holds, taken out; an empty block when none.
    template <typename Fits>
    ScratchBlock take_smallest(Fits fits) {
        const auto found = std::find_if(blocks.begin(), blocks.end(),
                                        [&](const ScratchBlock& b) { return fits(b.size); });
        if (found == blocks.end()) return {};
        ScratchBlock block = std::move(*found);
        blocks.erase(found);
        total -= block.size;
        return block;
    }

    // Keeps `block`; beyond `limit` bytes in all the largest go, into `dropped`.
    void keep(ScratchBlock block, std::size_t limit, std::vector<ScratchBlock>& dropped) {
        total += block.size;
        const auto at =
            std::upper_bound(blocks.begin(), blocks.end(), block.size,
                             [](std::size_t size, const ScratchBlock& b) { return size < b.size; });
        blocks.insert(at, std::move(block));
        while (total > limit) {
            total -= blocks.back().size;
            dropped.push_back(std::move(blocks.back()));
            blocks.pop_back();
        }
    }
};

thread_local KeptBlocks t_kept;

struct SharedBlocks {
    std::mutex mutex;
    KeptBlocks kept;
    std::size_t uses = 0;  // SharedScratchUse objects alive
};

SharedBlocks& shared_blocks() {
    static SharedBlocks* blocks = new SharedBlocks();  // never destroyed, like the pool
    return *blocks;
}

ScratchBlock new_block(std::size_t bytes) {
    ScratchBlock block;
    block.data.reset(new std::byte[std::max<std::size_t>(bytes, 1)]);
    block.size = bytes;
    return block;
}

}  // namespace

ScratchBlock take_scratch_block(std::size_t bytes) {
    ScratchBlock block = t_kept.take_smallest([&](std::size_t size) { return size >= bytes; });
    return block.data ? std::move(block) : new_block(bytes);
}

void return_scratch_block(ScratchBlock block) {
    if (!block.data) return;
    std::vector<ScratchBlock> dropped;
    t_kept.keep(std::move(block), kKeptScratchBytes, dropped);
}

void release_thread_scratch() {
    t_kept = {};
}

std::size_t kept_scratch_bytes() {
    return t_kept.total;
}

ScratchBlock take_shared_block(std::size_t bytes) {
    SharedBlocks& shared = shared_blocks();
    ScratchBlock block;
    {
        std::lock_guard lock(shared.mutex);
        // The smallest that fits, and not much larger: a big block is kept for a big file.
        block = shared.kept.take_smallest([&](std::size_t size) {
            return size >= bytes && size - bytes <= bytes / 4 + (1u << 20);
        });
    }
    return block.data ? std::move(block) : new_block(bytes);
}

void return_shared_block(ScratchBlock block) {
    if (!block.data || block.size > kSharedScratchBytes) return;
    std::vector<ScratchBlock> dropped;  // freed after the lock is let go
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    if (shared.uses == 0) {
        dropped.push_back(std::move(block));
        return;
    }
    shared.kept.keep(std::move(block), kSharedScratchBytes, dropped);
}

SharedScratchUse::SharedScratchUse() {
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    ++shared.uses;
}

SharedScratchUse::~SharedScratchUse() {
    KeptBlocks gone;  // freed after the lock is let go
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    if (--shared.uses == 0) std::swap(gone, shared.kept);
}

void release_shared_scratch() {
    KeptBlocks gone;  // freed after the lock is let go
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    std::swap(gone, shared.kept);
}

std::size_t shared_scratch_bytes() {
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    return shared.kept.total;
}

}  // namespace pixmarl::util
