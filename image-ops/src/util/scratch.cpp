#include "util/scratch.hpp"

#include <algorithm>
#include <vector>

namespace pixmarl::util {
namespace {

thread_local std::vector<ScratchBlock> t_kept;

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

}  // namespace pixmarl::util
