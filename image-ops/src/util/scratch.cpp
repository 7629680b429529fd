#include "util/scratch.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace pixmarl::util {
namespace {

thread_local std::vector<ScratchBlock> t_kept;

struct SharedBlocks {
    std::mutex mutex;
    std::vector<ScratchBlock> kept;
    std::size_t total = 0;
};

SharedBlocks& shared_blocks() {
    static SharedBlocks* blocks = new SharedBlocks();  // never destroyed, like the pool
    return *blocks;
}

}  // namespace

ScratchBlock take_scratch_block(std::size_t bytes) {
    auto best = t_kept.end();
    for (auto it = t_kept.begin(); it != t_kept.end(); ++it) {
        if (it->size >= bytes && (best == t_kept.end() || it->size < best->size)) best = it;
    }
    if (best != t_kept.end()) {
        ScratchBlock block = std::move(*best);
        t_kept.erase(best);
        return block;
    }
    ScratchBlock block;
    block.data.reset(new std::byte[std::max<std::size_t>(bytes, 1)]);
    block.size = bytes;
    return block;
}

void return_scratch_block(ScratchBlock block) {
    if (!block.data) return;
    t_kept.push_back(std::move(block));
    std::size_t total = 0;
    for (const ScratchBlock& b : t_kept) total += b.size;
    std::sort(t_kept.begin(), t_kept.end(),
              [](const ScratchBlock& a, const ScratchBlock& b) { return a.size < b.size; });
    while (total > kKeptScratchBytes) {
        total -= t_kept.back().size;
        t_kept.pop_back();
    }
}

void release_thread_scratch() {
    std::vector<ScratchBlock>().swap(t_kept);
}

std::size_t kept_scratch_bytes() {
    std::size_t total = 0;
    for (const ScratchBlock& b : t_kept) total += b.size;
    return total;
}

ScratchBlock take_shared_block(std::size_t bytes) {
    SharedBlocks& shared = shared_blocks();
    {
        std::lock_guard lock(shared.mutex);
        // The smallest that fits, and not much larger: a big block is kept for a big file.
        auto best = shared.kept.end();
        for (auto it = shared.kept.begin(); it != shared.kept.end(); ++it) {
            if (it->size >= bytes && it->size - bytes <= bytes / 4 + (1u << 20) &&
                (best == shared.kept.end() || it->size < best->size)) {
                best = it;
            }
        }
        if (best != shared.kept.end()) {
            ScratchBlock block = std::move(*best);
            shared.kept.erase(best);
            shared.total -= block.size;
            return block;
        }
    }
    ScratchBlock block;
    block.data.reset(new std::byte[std::max<std::size_t>(bytes, 1)]);
    block.size = bytes;
    return block;
}

void return_shared_block(ScratchBlock block) {
    if (!block.data || block.size > kSharedScratchBytes) return;
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    shared.total += block.size;
    shared.kept.push_back(std::move(block));
    std::sort(shared.kept.begin(), shared.kept.end(),
              [](const ScratchBlock& a, const ScratchBlock& b) { return a.size < b.size; });
    while (shared.total > kSharedScratchBytes) {
        shared.total -= shared.kept.back().size;
        shared.kept.pop_back();
    }
}

void release_shared_scratch() {
    std::vector<ScratchBlock> gone;
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    gone.swap(shared.kept);
    shared.total = 0;
}

std::size_t shared_scratch_bytes() {
    SharedBlocks& shared = shared_blocks();
    std::lock_guard lock(shared.mutex);
    return shared.total;
}

}  // namespace pixmarl::util
