// The process-wide worker pool behind parallel_for and run_on_pool. Workers are started on first
// use and live as long as the process; each parallel_for call is one job that idle workers join
// until it has as many helpers as the thread limit allows, and each task runs on one worker.
#include "util/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pixmarl::util {
namespace {

thread_local bool t_is_pool_worker = false;

struct Job {
    const std::function<void(std::size_t, std::size_t)>* fn = nullptr;
    std::size_t count = 0;
    std::size_t chunk = 1;
    std::size_t chunks = 0;
    std::size_t max_helpers = 0;
    std::atomic<std::size_t> next{0};
    std::size_t joined = 0;  // helpers that took the job, guarded by the pool's mutex
    std::size_t active = 0;  // helpers still working on it, guarded by the pool's mutex
    std::mutex error_mutex;
    std::exception_ptr error;

    // Claims and runs chunks until none are left. After a failure no further chunk starts.
    void run() {
        for (;;) {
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
        start_workers(std::max<std::size_t>(1, threads() - 1));
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        work_ready_.notify_one();
    }

    void run(Job& job) {
        start_workers(job.max_helpers);
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&job);
        }
        work_ready_.notify_all();
        job.run();
        std::unique_lock lock(mutex_);
        if (auto it = std::find(queue_.begin(), queue_.end(), &job); it != queue_.end()) {
            queue_.erase(it);
        }
        job_left_.wait(lock, [&] { return job.active == 0; });
    }

  private:
    Pool() {
        const unsigned hardware = std::thread::hardware_concurrency();
        limit_.store(hardware == 0 ? 1 : hardware);
    }

    void start_workers(std::size_t wanted) {
        std::lock_guard lock(mutex_);
        while (workers_.size() < wanted) {
            workers_.emplace_back([this] { work(); });
        }
    }

    void work() {
        t_is_pool_worker = true;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [&] { return !queue_.empty() || !tasks_.empty(); });
            // A parallel_for has a caller waiting on it: it goes first.
            if (queue_.empty()) {
                std::function<void()> task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                task = nullptr;  // its captures are released before the lock is taken again
                lock.lock();
                continue;
            }
            Job* job = queue_.front();
            if (++job->joined >= job->max_helpers) queue_.pop_front();
            ++job->active;
            lock.unlock();
            job->run();
            lock.lock();
            if (--job->active == 0) job_left_.notify_all();
        }
    }

    std::atomic<std::size_t> limit_{1};
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_left_;
    std::deque<Job*> queue_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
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

void parallel_for(std::size_t count, std::size_t grain,
                  const std::function<void(std::size_t, std::size_t)>& fn) {
    if (count == 0) return;
    grain = std::max<std::size_t>(1, grain);
    Pool& pool = Pool::instance();
    const std::size_t threads = pool.threads();
    if (t_is_pool_worker || threads <= 1 || count <= grain) {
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
    pool.run(job);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace pixmarl::util
