// One pool of worker threads for the whole process, for data-parallel kernels such as
// resampling. Work is split into index ranges; the calling thread takes part.
#pragma once

#include <cstddef>
#include <functional>

namespace pixmarl::util {

// Runs fn(begin, end) over disjoint ranges that together cover [0, count), on the pool's
// workers and the calling thread, and returns when all have finished. Ranges hold at least
// `grain` indices (except the last). The first exception thrown by fn is rethrown here after
// every range has finished. Called from inside a pool worker, it runs serially, so nested
// use cannot deadlock.
void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& fn);

// How many threads parallel_for uses at most, the caller included (at least 1). The default
// is the machine's hardware concurrency.
std::size_t parallel_threads();
void set_parallel_threads(std::size_t threads);

}  // namespace pixmarl::util
