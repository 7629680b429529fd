// One pool of worker threads for the whole process, for data-parallel kernels such as
// resampling (work split into index ranges, the calling thread taking part) and for coarse
// tasks, such as the files of a job made ahead.
//
// The pool's rules:
// - It is as large as the CPUs the process may use (affinity and cgroup quota): parallel_for
//   uses at most parallel_threads() threads, the caller included, and at most
//   parallel_threads() - 1 workers run work made ahead at once.
// - Every thread runs at the priority of the process, work made ahead too: an unprivileged
//   thread can never raise a lowered priority again, so work the turn comes to wait for would
//   crawl behind every other program on a busy machine. The turn is favoured inside the
//   process instead: work made ahead (run_on_pool tasks, work inside WorkingAhead, and
//   parallel_for called from either) has workers of its own and stands aside (at yield_to_turn,
//   and between the ranges of its own parallel_for) while work whose turn it is (parallel_for
//   from any other thread) runs a parallel_for: the turn gets the cores it would have had
//   alone, work ahead only the cores it leaves.
// - Work made ahead becomes the turn's once the flag given to WorkingAhead says its turn came
//   (the caller waits for it): from then on it no longer stands aside, and its parallel_for runs
//   as the turn's.
// - The turn never waits inside a parallel_for for work made ahead, so standing aside always
//   ends.
// - parallel_for may be called from inside a task or a range: idle workers of the same kind
//   join it, busy ones are never waited for, so nesting cannot deadlock or add threads.
// - A task handed to the pool runs as soon as a worker of its kind is free: a worker looks at the
//   queue each time before it waits, so no task waits for a later call.
// - Workers keep no scratch memory past a task or a short idle spell; when the whole pool has
//   gone idle, freed memory goes back to the system, and idle workers end after a while.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace pixmarl::util {

// Runs fn(begin, end) over disjoint ranges that together cover [0, count), on the pool's
// workers and the calling thread, and returns when all have finished. Ranges hold at least
// `grain` indices (except the last). The first exception thrown by fn is rethrown here after
// every range has finished.
void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& fn);

// Runs `task` as work made ahead on a pool worker as soon as one is free: tasks in the order
// given, after any parallel_for work that is waiting. A task must not throw. Throws when no
// worker exists and none can be started (the system refuses a thread).
void run_on_pool(std::function<void()> task);

// How many threads parallel_for uses at most, the caller included (at least 1). The default
// is the number of CPUs this process may use.
std::size_t parallel_threads();
void set_parallel_threads(std::size_t threads);

// Where long serial work (a codec's rows) may stand aside: on a thread working ahead, waits
// while the work whose turn it is runs a parallel_for. Cheap enough for every row; does nothing
// on other threads.
void yield_to_turn();

// While it lives, the calling thread works ahead, as a pool task does: parallel_for from it runs
// on the workers of work made ahead, and it stands aside at yield_to_turn. For a caller that
// makes a later item while it waits, and for each item made ahead. Once `turn_came` (when
// given; it must outlive the object and never turn false again) reads true, the work is the
// turn's: it stands aside no more, and its parallel_for runs as the turn's.
class WorkingAhead {
  public:
    explicit WorkingAhead(const std::atomic<bool>* turn_came = nullptr);
    ~WorkingAhead();
    WorkingAhead(const WorkingAhead&) = delete;
    WorkingAhead& operator=(const WorkingAhead&) = delete;

  private:
    bool was_ahead_;
    const std::atomic<bool>* outer_turn_came_;
};

}  // namespace pixmarl::util
