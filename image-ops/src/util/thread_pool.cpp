// The process-wide worker pool behind parallel_for and run_on_pool. Two lanes of workers, each
// started on demand up to the thread limit: the lane of the work whose turn it is, and the lane
// of work made ahead, which stands aside while the turn runs a parallel_for. Each parallel_for
// call is one job that idle workers of its lane join until it has as many helpers as the limit
// allows; each task runs on one worker of the ahead lane.
#include "util/thread_pool.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/scratch.hpp"
#include "util/usable_cpus.hpp"

namespace pixmarl::util {
namespace {

// A worker idle this long gives back its scratch memory; the last one to do so hands freed
// memory back to the system. Short enough that memory comes back as a job ends, long enough to
// keep it across the passes of one operation.
constexpr auto kKeepScratchWhileIdle = std::chrono::milliseconds(500);
// A worker idle this long after that ends; the next work starts a fresh one.
constexpr auto kEndIdleWorkerAfter = std::chrono::seconds(30);

// Blocks at least this large are mapped on their own and unmapped when freed.
constexpr int kOwnMappingFrom = 4 << 20;

enum LaneId : std::size_t { kNow = 0, kAhead = 1 };

// What the work on a thread is: made ahead or not, and if so, the flag that says its turn came.
struct Ahead {
    bool on = false;
    const std::atomic<bool>* turn_came = nullptr;

    // Whether the work stands aside for the turn now, and its parallel_for runs in the ahead
    // lane: work made ahead whose turn has not come.
    bool stands_aside() const {
        return on && (turn_came == nullptr || !turn_came->load(std::memory_order_acquire));
    }
};

// The calling thread's: work made ahead on the ahead lane's workers and inside WorkingAhead; a
// worker running the ranges of a parallel_for takes on its caller's while it does.
thread_local Ahead t_ahead;

// Open while no parallel_for of the work whose turn it is runs. Work ahead waits at its yield
// points while the gate is shut, so that the turn's kernels have every core (the kernel's
// scheduler would share each core between the two), and takes only the cores the turn leaves:
// those its serial steps (decoding, encoding) leave idle. The turn never waits inside a
// parallel_for for work ahead, so the wait always ends.
class TurnGate {
  public:
    void shut() { busy_.fetch_add(1, std::memory_order_acq_rel); }
    void open() {
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard lock(mutex_);
            opened_.notify_all();
        }
    }
    void wait() {
        if (busy_.load(std::memory_order_acquire) == 0) return;
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return busy_.load(std::memory_order_acquire) == 0; });
    }

  private:
    std::atomic<std::size_t> busy_{0};
    std::mutex mutex_;
    std::condition_variable opened_;
};

TurnGate& turn_gate() {
    static TurnGate* gate = new TurnGate();  // never destroyed, like the pool
    return *gate;
}

struct Job {
    const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
    std::size_t count = 0;
    std::size_t chunk = 1;
    std::size_t chunks = 0;
    std::size_t max_helpers = 0;
    Ahead ahead;  // the caller's: work made ahead stands aside between chunks
    std::atomic<std::size_t> next{0};
    std::size_t joined = 0;  // helpers that took the job, guarded by the pool's mutex
    std::size_t active = 0;  // helpers still working on it, guarded by the pool's mutex
    std::mutex error_mutex;
    std::exception_ptr error;

    // Claims and runs chunks until none are left. After a failure no further chunk starts.
    void run() {
        for (;;) {
            if (ahead.stands_aside()) turn_gate().wait();
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= chunks) return;
            const std::size_t begin = i * chunk;
            const std::size_t end = std::min(count, begin + chunk);
            try {
                (*fn)(begin, end);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
                next.store(chunks, std::memory_order_relaxed);
            }
        }
    }
};

struct Lane {
    std::deque<Job*> jobs;
    std::deque<std::function<void()>> tasks;  // the ahead lane's only
    std::size_t workers = 0;                  // alive
    std::size_t idle = 0;                     // waiting and not yet called
    std::size_t calls = 0;                    // calls made to idle workers, not yet taken
    std::condition_variable called;
};

class Pool {
  public:
    static Pool& instance() {
        // Never destroyed: workers may still wait on it while the process exits.
        static Pool* pool = new Pool();
        return *pool;
    }

    std::size_t threads() const { return limit_.load(std::memory_order_relaxed); }
    void set_threads(std::size_t threads) {
        limit_.store(std::max<std::size_t>(1, threads), std::memory_order_relaxed);
    }

    void submit(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[kAhead];
        lane.tasks.push_back(std::move(task));
        trimmed_ = false;
        call_workers(kAhead, 1);
        if (lane.workers == 0) {
            lane.tasks.pop_back();
            throw std::runtime_error("no thread for work ahead");
        }
    }

    void run(Job& job, LaneId id) {
        Lane& lane = lanes_[id];
        struct Shut {
            bool turn;
            explicit Shut(bool is_turn) : turn(is_turn) {
                if (turn) turn_gate().shut();
            }
            ~Shut() {
                if (turn) turn_gate().open();
            }
        } shut(id == kNow);
        bool queued = false;
        try {
            std::lock_guard lock(mutex_);
            lane.jobs.push_back(&job);
            queued = true;
            trimmed_ = false;
            call_workers(id, job.max_helpers);
        } catch (...) {
            // No helper could be asked (out of memory): the caller does it all.
        }
        job.run();
        if (!queued) return;
        std::unique_lock lock(mutex_);
        if (auto it = std::find(lane.jobs.begin(), lane.jobs.end(), &job); it != lane.jobs.end()) {
            lane.jobs.erase(it);
        }
        job_left_.wait(lock, [&] { return job.active == 0; });
    }

  private:
    Pool() : limit_(usable_cpus()) {
#if defined(__GLIBC__)
        // Every worker gets an arena of its own, and glibc never gives back the free top of
        // such an arena, not even in malloc_trim; by default it also serves blocks of up to
        // 32 MiB from there once such blocks have been freed. Pictures and encoded files would
        // then stay resident in every arena while the program sits idle for days (about 100 MiB
        // after ten jobs on eight cores). A fixed bound keeps them in mappings of their own,
        // returned when freed; measured, jobs are no slower for it.
        ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
#endif
    }

    std::size_t max_workers(LaneId id) const {
        const std::size_t helpers = threads() - 1;
        // A task needs a worker even when parallel_for may use no helper.
        return id == kAhead ? std::max<std::size_t>(1, helpers) : helpers;
    }

    // Wakes idle workers of the lane, and starts new ones while the limit allows, for up to
    // `wanted` of them. Called with the lock held.
    void call_workers(LaneId id, std::size_t wanted) {
        Lane& lane = lanes_[id];
        const std::size_t woken = std::min(wanted, lane.idle);
        lane.idle -= woken;
        lane.calls += woken;
        for (std::size_t i = 0; i < woken; ++i) lane.called.notify_one();
        for (wanted -= woken; wanted > 0 && lane.workers < max_workers(id); --wanted) {
            if (!start_worker(id)) break;
        }
    }

    // False when the system refuses a thread: the work goes on with the workers there are.
    bool start_worker(LaneId id) {
        ++lanes_[id].workers;
        try {
            std::thread([this, id] { work(id); }).detach();
            return true;
        } catch (...) {
            --lanes_[id].workers;
            return false;
        }
    }

    // Waits up to `wait` to be called. Called with the lock held.
    bool wait_for_call(Lane& lane, std::unique_lock<std::mutex>& lock,
                       std::chrono::milliseconds wait) {
        ++lane.idle;
        if (lane.called.wait_for(lock, wait, [&] { return lane.calls > 0; })) {
            --lane.calls;  // the caller took this worker off the idle count
            return true;
        }
        --lane.idle;
        return false;
    }

    void work(LaneId id) {
        Lane& lane = lanes_[id];
        const Ahead own{id == kAhead, nullptr};
        t_ahead = own;
        std::unique_lock lock(mutex_);
        for (;;) {
            // A parallel_for has a caller waiting on it: it goes first.
            if (!lane.jobs.empty()) {
                Job* job = lane.jobs.front();
                if (++job->joined >= job->max_helpers) lane.jobs.pop_front();
                ++job->active;
                lock.unlock();
                t_ahead = job->ahead;  // its ranges' yield points and nested calls as the caller's
                job->run();
                t_ahead = own;
                lock.lock();
                if (--job->active == 0) job_left_.notify_all();
                continue;
            }
            if (!lane.tasks.empty()) {
                std::function<void()> task = std::move(lane.tasks.front());
                lane.tasks.pop_front();
                lock.unlock();
                task();
                task = nullptr;  // its captures are released before the lock is taken again
                // A task is a whole file or more: nothing it used stays with the worker.
                release_thread_scratch();
                lock.lock();
                continue;
            }
            if (wait_for_call(lane, lock, kKeepScratchWhileIdle)) continue;
            // From here until it waits again the worker is not counted idle: work queued
            // meanwhile calls nobody when the lane has all the workers it may have, so the worker
            // looks at the queue before it waits.
            lock.unlock();
            release_thread_scratch();
            lock.lock();
            ++resting_;
            if (resting_ == lanes_[kNow].workers + lanes_[kAhead].workers && !trimmed_) {
                // Every worker has been idle for a while: the work is over for now, and what it
                // freed goes back to the system rather than staying with the allocator.
                trimmed_ = true;
                lock.unlock();
                release_shared_scratch();
#if defined(__GLIBC__)
                ::malloc_trim(0);
#endif
                lock.lock();
            }
            const bool called = !lane.jobs.empty() || !lane.tasks.empty() ||
                                wait_for_call(lane, lock, kEndIdleWorkerAfter);
            --resting_;
            if (!called) {
                --lane.workers;
                return;
            }
        }
    }

    std::atomic<std::size_t> limit_{1};
    std::mutex mutex_;
    std::condition_variable job_left_;
    Lane lanes_[2];
    std::size_t resting_ = 0;  // workers idle for a while, their scratch given back
    bool trimmed_ = true;      // freed memory handed back since the pool last had work
};

}  // namespace

std::size_t parallel_threads() {
    return Pool::instance().threads();
}

void set_parallel_threads(std::size_t threads) {
    Pool::instance().set_threads(threads);
}

void run_on_pool(std::function<void()> task) {
    Pool::instance().submit(std::move(task));
}

void yield_to_turn() {
    if (t_ahead.stands_aside()) turn_gate().wait();
}

WorkingAhead::WorkingAhead(const std::atomic<bool>* turn_came)
    : was_ahead_(t_ahead.on), outer_turn_came_(t_ahead.turn_came) {
    t_ahead = Ahead{true, turn_came};
}

WorkingAhead::~WorkingAhead() {
    t_ahead = Ahead{was_ahead_, outer_turn_came_};
}

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) return;
    grain = std::max<std::size_t>(1, grain);
    Pool& pool = Pool::instance();
    const std::size_t threads = pool.threads();
    if (threads <= 1 || count <= grain) {
        fn(0, count);
        return;
    }
    Job job;
    job.fn = &fn;
    job.count = count;
    // A few chunks per thread even out uneven work without many claims.
    job.chunk = std::max(grain, (count + threads * 4 - 1) / (threads * 4));
    job.chunks = (count + job.chunk - 1) / job.chunk;
    job.max_helpers = std::min(threads, job.chunks) - 1;
    if (job.max_helpers == 0) {
        fn(0, count);
        return;
    }
    job.ahead = t_ahead;
    pool.run(job, t_ahead.stands_aside() ? kAhead : kNow);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace pixmarl::util
