// Per-thread working memory for hot loops. Blocks a thread has used stay with it (up to
// kKeptScratchBytes in all), so repeated calls do not fault in fresh pages each time: on some
// systems the page faults of a fresh buffer cost more than the loops that use it. Pool workers
// give theirs back after each task and when idle (release_thread_scratch), so that an idle
// program holds none.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace pixmarl::util {

inline constexpr std::size_t kKeptScratchBytes = 8u << 20;

struct ScratchBlock {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
};

// A block of at least `bytes` from the calling thread's kept blocks, or a new one.
ScratchBlock take_scratch_block(std::size_t bytes);

// Gives a block back to the calling thread; beyond kKeptScratchBytes the largest are freed.
void return_scratch_block(ScratchBlock block);

// Frees every block the calling thread keeps.
void release_thread_scratch();

// The bytes of the blocks the calling thread keeps.
std::size_t kept_scratch_bytes();

// Blocks shared by every thread, for memory one thread fills and another lets go (a file read
// whole ahead on a worker and dropped at its turn): a block given back serves the next one of
// about its size on any thread. At most kSharedScratchBytes are kept, and only while work that
// reuses them is under way (SharedScratchUse): when the last such work ends they go back to the
// system, and blocks given back after it are freed at once, so that a program between jobs
// holds none. The pool also hands them back when it has been idle a while
// (release_shared_scratch).
inline constexpr std::size_t kSharedScratchBytes = 64u << 20;
ScratchBlock take_shared_block(std::size_t bytes);
void return_shared_block(ScratchBlock block);
void release_shared_scratch();
std::size_t shared_scratch_bytes();

// Keeps shared blocks given back for reuse while alive (a list of files worked on).
class SharedScratchUse {
  public:
    SharedScratchUse();
    ~SharedScratchUse();
    SharedScratchUse(const SharedScratchUse&) = delete;
    SharedScratchUse& operator=(const SharedScratchUse&) = delete;
};

// `count` uninitialised values of T for as long as the object lives.
template <typename T>
class Scratch {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    explicit Scratch(std::size_t count) : block_(take_scratch_block(count * sizeof(T))) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { return_scratch_block(std::move(block_)); }

    T* get() const { return reinterpret_cast<T*>(block_.data.get()); }

  private:
    ScratchBlock block_;
};

}  // namespace pixmarl::util
