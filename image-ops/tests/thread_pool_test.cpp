#include "util/thread_pool.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pool_threads.hpp"
#include "test_support.hpp"
#include "util/scratch.hpp"
#include "util/usable_cpus.hpp"

// When every worker has been idle a while, the last one hands freed memory back to the system
// with malloc_trim, outside the pool's lock. This program's own malloc_trim takes the place of
// the C library's, so a test can hold a worker there as long as it needs.
namespace trim_hold {
std::mutex mutex;
std::condition_variable changed;
bool armed = false;   // the next call waits inside until released
bool inside = false;  // a call waits inside
}  // namespace trim_hold

extern "C" int malloc_trim(std::size_t pad) {
    {
        std::unique_lock lock(trim_hold::mutex);
        if (trim_hold::armed) {
            trim_hold::armed = false;
            trim_hold::inside = true;
            trim_hold::changed.notify_all();
            // Released by the test; a minute at most, so that a fault fails instead of hanging.
            trim_hold::changed.wait_for(lock, std::chrono::seconds(60),
                                        [] { return !trim_hold::inside; });
        }
    }
    using Trim = int (*)(std::size_t);
    static const auto real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    return real != nullptr ? real(pad) : 0;
}

namespace pixmarl::util {
namespace {

using test::PoolThreads;
using test::TempDir;

// Runs `body` on the pool and waits for it.
template <typename Body>
void on_pool(Body body) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    run_on_pool([&] {
        body();
        std::lock_guard lock(mutex);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
}

// First in this file, so that when the whole program runs, the pool's only workers are those
// this test starts: one worker of work ahead, which is the last to go idle and hands memory back.
// A task handed to the pool while that worker is between its two idle waits (not counted idle,
// and no other worker may be started) must still run: the worker looks at the queue before it
// waits again, instead of waiting 30 s for a call.
TEST(ThreadPool, ATaskQueuedWhileTheIdleWorkerHandsMemoryBackRuns) {
    PoolThreads threads(2);  // at most one worker of work ahead
    {
        std::lock_guard lock(trim_hold::mutex);
        trim_hold::armed = true;
    }
    on_pool([] {});
    {
        // Half a second after the task the worker gives up waiting and hands memory back.
        std::unique_lock lock(trim_hold::mutex);
        ASSERT_TRUE(trim_hold::changed.wait_for(lock, std::chrono::seconds(60),
                                                [] { return trim_hold::inside; }));
    }
    std::mutex mutex;
    std::condition_variable ran_cv;
    bool ran = false;
    run_on_pool([&] {
        std::lock_guard lock(mutex);
        ran = true;
        ran_cv.notify_all();
    });
    {
        std::lock_guard lock(trim_hold::mutex);
        trim_hold::inside = false;
        trim_hold::changed.notify_all();
    }
    // Far below the 30 s a lost call would cost, far above any scheduling delay.
    std::unique_lock lock(mutex);
    const bool prompt = ran_cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran; });
    EXPECT_TRUE(prompt) << "the task waited for a later call";
    if (!prompt) {
        // The task refers to this frame: a later call brings a worker to it before the test ends.
        lock.unlock();
        run_on_pool([] {});
        lock.lock();
        ran_cv.wait(lock, [&] { return ran; });
    }
}

TEST(ParallelFor, CoversEveryIndexOnce) {
    for (std::size_t count : {1u, 7u, 100u, 10007u}) {
        for (std::size_t grain : {1u, 3u, 64u}) {
            std::vector<std::atomic<int>> seen(count);
            parallel_for(count, grain, [&](std::size_t begin, std::size_t end) {
                ASSERT_LT(begin, end);
                for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
            });
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
        }
    }
}

TEST(ParallelFor, RethrowsTheFirstFailureAfterAllRangesEnded) {
    std::atomic<int> running{0};
    EXPECT_THROW(parallel_for(1000, 1,
                              [&](std::size_t begin, std::size_t) {
                                  running.fetch_add(1);
                                  if (begin >= 500) throw std::runtime_error("range failed");
                                  running.fetch_sub(1);
                              }),
                 std::runtime_error);
    // Every range that started has returned or thrown; nothing runs on after the call.
    EXPECT_GE(running.load(), 1);
}

TEST(ParallelFor, NestedCallsAndConcurrentCallersFinish) {
    std::atomic<std::size_t> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            parallel_for(64, 1, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    parallel_for(10, 1, [&](std::size_t b2, std::size_t e2) { total += e2 - b2; });
                }
            });
        });
    }
    for (auto& c : callers) c.join();
    EXPECT_EQ(total.load(), 3u * 64u * 10u);
}

// Runs parallel_for over `ranges` ranges, each waiting until a second thread has taken part (or
// five seconds passed) when `wait_for_company`, and answers the threads that ran ranges.
std::set<std::thread::id> threads_of_parallel_for(std::size_t ranges,
                                                  bool wait_for_company = true) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    parallel_for(ranges, 1, [&](std::size_t, std::size_t) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        {
            std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
        }
        // Each range waits for company, so that helpers surely join before the ranges run out.
        while (wait_for_company) {
            {
                std::lock_guard lock(mutex);
                if (ids.size() >= 2) return;
            }
            if (std::chrono::steady_clock::now() > deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    return ids;
}

TEST(ParallelFor, InsideATaskIdleWorkersJoin) {
    // A file made ahead while the other workers are idle does not run its kernels on one core.
    PoolThreads threads(4);
    std::set<std::thread::id> seen;
    on_pool([&] { seen = threads_of_parallel_for(64); });
    EXPECT_GE(seen.size(), 2u);
}

TEST(ParallelFor, NestedInTasksAndRangesFinishWhenEveryWorkerIsBusy) {
    PoolThreads threads(3);
    constexpr int kTasks = 12;
    std::atomic<std::size_t> total{0};
    std::mutex mutex;
    std::condition_variable finished_cv;
    int finished = 0;
    for (int t = 0; t < kTasks; ++t) {
        run_on_pool([&] {
            parallel_for(16, 1, [&](std::size_t b, std::size_t e) {
                for (std::size_t i = b; i < e; ++i) {
                    parallel_for(8, 1, [&](std::size_t b2, std::size_t e2) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                        total += e2 - b2;
                    });
                }
            });
            std::lock_guard lock(mutex);
            ++finished;
            finished_cv.notify_all();
        });
    }
    // The caller's own parallel_for meanwhile, as a job's thread does beside its work ahead.
    parallel_for(32, 1, [&](std::size_t b, std::size_t e) {
        parallel_for(4, 1, [&](std::size_t b2, std::size_t e2) { total += (e - b) * (e2 - b2); });
    });
    std::unique_lock lock(mutex);
    finished_cv.wait(lock, [&] { return finished == kTasks; });
    EXPECT_EQ(total.load(), kTasks * 16u * 8u + 32u * 4u);
}

// Who does work, as the pool sees it: a thread of its own, or work made ahead, whose turn has
// come or not.
enum class Work { Turn, Ahead, AheadTurnCame };

const char* name_of(Work work) {
    switch (work) {
        case Work::Turn:
            return "the turn";
        case Work::Ahead:
            return "work ahead";
        case Work::AheadTurnCame:
            return "work ahead whose turn came";
    }
    return "";
}

// Runs `body` on the calling thread as `work` (a thread of the turn already is one).
template <typename Body>
void as(Work work, Body body) {
    if (work == Work::Turn) return body();
    static const std::atomic<bool> not_yet{false};
    static const std::atomic<bool> came{true};
    const WorkingAhead ahead(work == Work::Ahead ? &not_yet : &came);
    body();
}

// Whether work made ahead (a pool task, or a thread inside WorkingAhead) stands aside while
// other work runs a parallel_for: only work ahead whose turn has not come stands aside, and only
// for the parallel_for of work that is the turn's.
TEST(ThreadPool, WorkAheadStandsAsideWhileTheTurnRunsAParallelFor) {
    struct Case {
        bool task;      // the stepping work is a pool task (else a thread of its own)
        Work stepping;  // what the stepping work is
        Work other;     // what the work running a parallel_for meanwhile is
        bool stands_aside;
    };
    const Case cases[] = {
        {true, Work::Ahead, Work::Turn, true},
        {true, Work::Ahead, Work::AheadTurnCame, true},
        {true, Work::Ahead, Work::Ahead, false},
        {false, Work::Ahead, Work::Turn, true},
        {false, Work::Ahead, Work::AheadTurnCame, true},
        {true, Work::AheadTurnCame, Work::Turn, false},
        {false, Work::AheadTurnCame, Work::AheadTurnCame, false},
    };
    PoolThreads threads(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.task ? "a pool task as " : "a thread as ") +
                     name_of(c.stepping) + ", beside " + name_of(c.other));
        // Work that goes on as long as it may, counting its steps: the ranges of its own
        // parallel_for, and the rows of its serial work between them.
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> steps{0};
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        auto stepping = [&, work = c.stepping] {
            as(work, [&] {
                while (!stop) {
                    parallel_for(16, 1, [&](std::size_t, std::size_t) {
                        steps.fetch_add(1);
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    });
                    yield_to_turn();
                    steps.fetch_add(1);
                }
            });
            std::lock_guard lock(mutex);
            done = true;
            done_cv.notify_all();
        };
        std::thread own;
        if (c.task) {
            run_on_pool(stepping);
        } else {
            own = std::thread(stepping);
        }
        // Whether the steps go on by ten within ten seconds.
        auto steps_go_on = [&] {
            const std::size_t from = steps.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (steps.load() < from + 10 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return steps.load() >= from + 10;
        };
        ASSERT_TRUE(steps_go_on());

        // The other work's parallel_for. Stood aside: once every range of the stepping work has
        // seen the gate shut, no step more. Else the steps go on meanwhile.
        std::size_t during = 0;
        bool went_on = false;
        std::thread other([&] {
            as(c.other, [&] {
                parallel_for(8, 1, [&](std::size_t begin, std::size_t) {
                    if (begin != 0) return;
                    if (!c.stands_aside) {
                        went_on = steps_go_on();
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const std::size_t settled = steps.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    during = steps.load() - settled;
                });
            });
        });
        other.join();
        if (c.stands_aside) {
            EXPECT_EQ(during, 0u);
        } else {
            EXPECT_TRUE(went_on);
        }
        // And on again afterwards.
        EXPECT_TRUE(steps_go_on());

        stop = true;
        std::unique_lock lock(mutex);
        done_cv.wait(lock, [&] { return done; });
        lock.unlock();
        if (own.joinable()) own.join();
    }
}

int own_nice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

// Work made ahead is never left at a lower priority than the turn: once the turn waits for it,
// an unprivileged thread could never raise it again, and on a busy machine it would crawl.
TEST(ThreadPool, EveryThreadRunsAtThePriorityOfTheProcess) {
    const int mine = own_nice();
    PoolThreads threads(4);
    std::mutex mutex;
    std::vector<int> turn_nice;
    parallel_for(64, 1, [&](std::size_t, std::size_t) {
        std::lock_guard lock(mutex);
        turn_nice.push_back(own_nice());
    });
    // A task, and the helpers of a parallel_for inside it.
    int task_nice = mine + 1;
    std::vector<int> nested_nice;
    on_pool([&] {
        task_nice = own_nice();
        parallel_for(64, 1, [&](std::size_t, std::size_t) {
            std::lock_guard lock(mutex);
            nested_nice.push_back(own_nice());
        });
    });
    EXPECT_EQ(task_nice, mine);
    for (int nice : turn_nice) EXPECT_EQ(nice, mine);
    for (int nice : nested_nice) EXPECT_EQ(nice, mine);
}

// The caller working ahead stands aside too, and its parallel_for runs on the workers of work
// ahead, leaving those of the turn alone.
TEST(ThreadPool, ACallerWorkingAheadUsesTheWorkersOfWorkAhead) {
    PoolThreads threads(4);
    std::set<std::thread::id> turn;
    std::mutex mutex;
    parallel_for(64, 1, [&](std::size_t, std::size_t) {
        std::lock_guard lock(mutex);
        turn.insert(std::this_thread::get_id());
    });
    turn.erase(std::this_thread::get_id());
    std::set<std::thread::id> ahead;
    {
        WorkingAhead working_ahead;
        ahead = threads_of_parallel_for(64);
    }
    EXPECT_GE(ahead.size(), 2u);
    ahead.erase(std::this_thread::get_id());
    for (const std::thread::id& id : ahead) EXPECT_EQ(turn.count(id), 0u);
}

TEST(ThreadPool, ATaskLeavesNoScratchMemoryBehind) {
    PoolThreads threads(2);
    // More tasks than workers can exist, so some worker runs several: each finds none left.
    constexpr int kTasks = 64;
    std::mutex mutex;
    std::condition_variable finished_cv;
    int finished = 0;
    std::vector<std::size_t> kept_at_start;
    std::vector<std::size_t> kept_at_end;
    for (int t = 0; t < kTasks; ++t) {
        run_on_pool([&] {
            const std::size_t before = kept_scratch_bytes();
            { Scratch<std::byte> scratch(1 << 20); }
            const std::size_t after = kept_scratch_bytes();
            std::lock_guard lock(mutex);
            kept_at_start.push_back(before);
            kept_at_end.push_back(after);
            ++finished;
            finished_cv.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    finished_cv.wait(lock, [&] { return finished == kTasks; });
    for (int t = 0; t < kTasks; ++t) {
        EXPECT_EQ(kept_at_start[t], 0u);
        EXPECT_GE(kept_at_end[t], 1u << 20);  // kept within the task, as in any hot loop
    }
}

TEST(ThreadPool, OneThreadRunsParallelForOnTheCaller) {
    PoolThreads threads(1);
    const auto seen = threads_of_parallel_for(16, false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
}

// --- How many CPUs the process may use ------------------------------------------------------

TEST(UsableCpus, FollowTheThreadsAffinity) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t pinned = usable_cpus();
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(affinity_cpus(), static_cast<std::size_t>(CPU_COUNT(&before)));
    EXPECT_LE(usable_cpus(), affinity_cpus());
}

TEST(UsableCpus, QuotaAsCpusRoundedUp) {
    EXPECT_EQ(cpus_of_quota(200000, 100000), 2u);
    EXPECT_EQ(cpus_of_quota(150000, 100000), 2u);
    EXPECT_EQ(cpus_of_quota(100001, 100000), 2u);
    EXPECT_EQ(cpus_of_quota(50000, 100000), 1u);
    EXPECT_EQ(cpus_of_quota(1000, 100000), 1u);
    EXPECT_EQ(cpus_of_quota(-1, 100000), std::nullopt);  // v1: no quota
    EXPECT_EQ(cpus_of_quota(0, 100000), std::nullopt);
    EXPECT_EQ(cpus_of_quota(100000, 0), std::nullopt);
}

TEST(UsableCpus, CgroupQuotaOfTheProcessAndItsParents) {
    TempDir dir;
    const std::string root = dir.path().string();
    std::filesystem::create_directories(dir / "v2/jobs/app");
    std::filesystem::create_directories(dir / "cpu/user/session");
    // The mount table as the kernel writes it: a space in a path is \040.
    std::filesystem::create_directories(dir / "v2 b/app");
    const std::string mounts[] = {
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw",
        "31 22 0:28 / " + root + "/v2 rw,nosuid shared:9 - cgroup2 cgroup2 rw",
        "32 22 0:29 / " + root + "/cpu rw - cgroup cgroup rw,cpu,cpuacct",
        "33 22 0:30 / " + root + "/mem rw - cgroup cgroup rw,memory",
    };
    std::string mountinfo;
    for (const std::string& line : mounts) mountinfo += line + "\n";
    test::write_text(dir / "mountinfo", mountinfo);
    auto limit = [&](const std::string& cgroups) {
        test::write_text(dir / "cgroup", cgroups);
        return cgroup_cpu_limit(dir / "cgroup", dir / "mountinfo");
    };

    // No quota files at all, or quotas of "max" and -1.
    EXPECT_EQ(limit("0::/jobs/app\n"), std::nullopt);
    test::write_text(dir / "v2/jobs/app/cpu.max", "max 100000\n");
    test::write_text(dir / "cpu/user/session/cpu.cfs_quota_us", "-1\n");
    test::write_text(dir / "cpu/user/session/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(limit("0::/jobs/app\n4:cpu,cpuacct:/user/session\n"), std::nullopt);

    // v2: the process's own cgroup, and a tighter one above it.
    test::write_text(dir / "v2/jobs/app/cpu.max", "250000 100000\n");
    EXPECT_EQ(limit("0::/jobs/app\n"), 3u);
    test::write_text(dir / "v2/jobs/cpu.max", "100000 100000\n");
    EXPECT_EQ(limit("0::/jobs/app\n"), 1u);
    std::filesystem::remove(dir / "v2/jobs/cpu.max");

    // v1, in the hierarchy that has the cpu controller only; the smaller of both versions.
    test::write_text(dir / "cpu/user/session/cpu.cfs_quota_us", "200000\n");
    EXPECT_EQ(limit("4:cpu,cpuacct:/user/session\n3:memory:/user/session\n"), 2u);
    EXPECT_EQ(limit("0::/jobs/app\n4:cpu,cpuacct:/user/session\n"), 2u);
    EXPECT_EQ(limit("3:memory:/user/session\n"), std::nullopt);

    // A mount whose root is the cgroup itself (a container's view), and an escaped path.
    test::write_text(dir / "mountinfo",
                     "31 22 0:28 /jobs/app " + root + "/v2\\040b/app rw - cgroup2 cgroup2 rw\n");
    test::write_text(dir / "v2 b/app/cpu.max", "400000 100000\n");
    EXPECT_EQ(limit("0::/jobs/app\n"), 4u);
    // A cgroup outside every mount's root is not looked for elsewhere.
    EXPECT_EQ(limit("0::/other\n"), std::nullopt);
}

}  // namespace
}  // namespace pixmarl::util
