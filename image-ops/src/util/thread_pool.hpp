// One pool of worker threads for the whole process, for data-parallel kernels such as
// resampling (work split into index ranges, the calling thread taking part) and for coarse
// tasks, such as the files of a job made side by side.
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

// Runs `task` on a pool worker as soon as one is free: tasks in the order given, after any
// parallel_for work that is waiting. Inside a task parallel_for runs serially, since tasks are
// coarse units of work that keep the workers busy side by side. A task must not throw.
void run_on_pool(std::function<void()> task);

// How many threads parallel_for uses at most, the caller included (at least 1). The default
// is the machine's hardware concurrency.
std::size_t parallel_threads();
void set_parallel_threads(std::size_t threads);

}  // namespace pixmarl::util
