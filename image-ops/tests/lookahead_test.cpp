// Work done ahead on the pool for a caller taking items in order: every item done once, in
// order, within the memory budget, and the caller left with what was not begun.
#include "util/lookahead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pixmarl/error.hpp"
#include "pool_threads.hpp"
#include "util/scratch.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::util {
namespace {

using test::PoolThreads;

// Counts items in progress and remembers the highest sum of their costs.
struct Meter {
    std::mutex mutex;
    std::uint64_t in_progress = 0;
    std::uint64_t peak = 0;
    void enter(std::uint64_t cost) {
        std::lock_guard lock(mutex);
        in_progress += cost;
        peak = std::max(peak, in_progress);
    }
    void leave(std::uint64_t cost) {
        std::lock_guard lock(mutex);
        in_progress -= cost;
    }
};

TEST(LookAhead, EveryItemOnceInOrderWithinTheBudget) {
    PoolThreads threads(8);
    constexpr std::size_t kCount = 40;
    constexpr std::uint64_t kBudget = 100;
    // Costs 10 to 40: at most a few items fit at once.
    auto cost = [](std::size_t i) -> std::uint64_t { return 10 + (i * 7) % 31; };
    Meter meter;
    std::vector<std::atomic<int>> worked(kCount);
    LookAhead ahead(kCount, kBudget, cost, [&](std::size_t i) -> std::uint64_t {
        meter.enter(cost(i));
        worked[i].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        meter.leave(cost(i));
        return 0;
    });
    std::size_t by_caller = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        if (!ahead.take(i)) {
            ++by_caller;
            meter.enter(cost(i));
            worked[i].fetch_add(1);
            meter.leave(cost(i));
        }
        ahead.done(i);
    }
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(worked[i].load(), 1) << i;
    EXPECT_GE(by_caller, 1u);  // item 0 at least
    EXPECT_LE(meter.peak, kBudget);
}

TEST(LookAhead, TheFirstItemIsTheCallersAndALaterOneIsDoneAhead) {
    PoolThreads threads(4);
    std::mutex mutex;
    std::condition_variable changed;
    bool second_done = false;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id second_on;
    LookAhead ahead(
        2, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) -> std::uint64_t {
            std::lock_guard lock(mutex);
            if (i == 1) second_on = std::this_thread::get_id();
            second_done = second_done || i == 1;
            changed.notify_all();
            return 0;
        });
    ASSERT_FALSE(ahead.take(0));
    {
        // While the caller works on item 0, item 1 is done elsewhere.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return second_done; }));
    }
    ahead.done(0);
    EXPECT_TRUE(ahead.take(1));
    EXPECT_NE(second_on, caller);
    ahead.done(1);
}

TEST(LookAhead, AnItemBeyondTheBudgetIsLeftToTheCallerAndRunsAlone) {
    PoolThreads threads(8);
    constexpr std::size_t kCount = 12;
    auto cost = [](std::size_t i) -> std::uint64_t { return i == 5 ? 1000 : 10; };
    Meter meter;
    std::atomic<bool> big_ran_ahead{false};
    LookAhead ahead(kCount, 100, cost, [&](std::size_t i) -> std::uint64_t {
        if (i == 5) big_ran_ahead = true;
        meter.enter(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        meter.leave(1);
        return 0;
    });
    for (std::size_t i = 0; i < kCount; ++i) {
        const bool made = ahead.take(i);
        if (i == 5) {
            EXPECT_FALSE(made);
            // Nothing else is being worked on while the big one is.
            std::lock_guard lock(meter.mutex);
            EXPECT_EQ(meter.in_progress, 0u);
        }
        ahead.done(i);
    }
    EXPECT_FALSE(big_ran_ahead);
}

TEST(LookAhead, WhatAnItemKeepsCountsUntilItIsDone) {
    PoolThreads threads(8);
    // Items cost 50 and keep 60 of a budget of 100. An item may begin only while what is counted
    // (items being worked on, and results not yet done with) leaves room for it. The model
    // below never counts more than the object does: a result joins it late and leaves it
    // before done().
    std::mutex mutex;
    std::uint64_t counted = 0;
    bool overbooked = false;
    LookAhead ahead(
        30, 100, [](std::size_t) { return 50; },
        [&](std::size_t) -> std::uint64_t {
            {
                std::lock_guard lock(mutex);
                overbooked = overbooked || (counted > 0 && counted + 50 > 100);
                counted += 50;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            return 60;
        });
    for (std::size_t i = 0; i < 30; ++i) {
        const bool made = ahead.take(i);
        {
            std::lock_guard lock(mutex);
            counted += made ? 10 : 50;  // a result counts 60 from its end; the model, from now
        }
        {
            std::lock_guard lock(mutex);
            counted -= made ? 60 : 50;
        }
        ahead.done(i);
    }
    EXPECT_FALSE(overbooked);
}

TEST(LookAhead, AFailureIsThrownAtItsTurn) {
    PoolThreads threads(4);
    LookAhead ahead(
        4, 100, [](std::size_t) { return 1; },
        [](std::size_t i) -> std::uint64_t {
            if (i == 2) throw std::runtime_error("item 2");
            return 0;
        });
    for (std::size_t i = 0; i < 2; ++i) {
        ahead.take(i);
        ahead.done(i);
    }
    try {
        // Item 2 fails, whether it was done ahead (its failure is thrown here) or not begun.
        if (!ahead.take(2)) throw std::runtime_error("item 2");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "item 2");
    }
}

TEST(LookAhead, NothingIsBegunOnceItIsGone) {
    PoolThreads threads(8);
    std::atomic<int> worked{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> worked_after{false};
    {
        LookAhead ahead(
            1000, 1000, [](std::size_t) { return 1; },
            [&](std::size_t) {
                if (gone) worked_after = true;
                ++worked;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return std::uint64_t{0};
            });
        ahead.take(0);
        ahead.done(0);
    }
    gone = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(worked_after);
    EXPECT_LT(worked.load(), 1000);
}

// A latch that tests open once; waiting gives up after a minute, so that a fault fails the test
// instead of hanging it.
class Gate {
  public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// Costs may read the disk and take long: they are asked on the pool, never by the constructor,
// and never with the lock held, so the caller's turns go on while one is being asked.
TEST(LookAhead, CostsAreAskedAfterTheFirstTurnAndNeverHoldUpTheCaller) {
    PoolThreads threads(4);
    std::atomic<int> asked{0};
    Gate slow_cost;
    LookAhead ahead(
        3, 1000,
        [&](std::size_t i) -> std::uint64_t {
            ++asked;
            if (i == 1) slow_cost.wait();
            return 1;
        },
        [](std::size_t) -> std::uint64_t { return 0; });
    EXPECT_EQ(asked.load(), 0);
    // Item 1's cost is still being asked: nothing waits for it.
    EXPECT_FALSE(ahead.take(0));
    ahead.done(0);
    EXPECT_FALSE(ahead.take(1));
    ahead.done(1);
    slow_cost.open();
    ahead.take(2);
    ahead.done(2);
}

// On two cores one helper works ahead. While the caller waits for the item that helper makes,
// the caller asks the next cost and begins that item itself (nobody else would: the two cores
// would otherwise make items one after the other), and the item it waits for is the turn's from
// then on: while that item runs a parallel_for, the caller's item stands aside.
TEST(LookAhead, WhileTheCallerWaitsItWorksAndTheItemItWaitsForIsTheTurns) {
    PoolThreads threads(2);
    const std::thread::id caller = std::this_thread::get_id();
    Gate first_began;
    Gate second_began;
    std::atomic<bool> second_ending{false};
    std::atomic<std::size_t> second_steps{0};
    std::thread::id second_on;
    std::size_t steps_during_turn = 0;
    LookAhead ahead(
        3, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) -> std::uint64_t {
            if (i == 1) {
                first_began.open();
                EXPECT_TRUE(second_began.wait());
                parallel_for(8, 1, [&](std::size_t begin, std::size_t) {
                    if (begin != 0) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    const std::size_t settled = second_steps.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    steps_during_turn = second_steps.load() - settled;
                });
                second_ending = true;
            } else if (i == 2) {
                second_on = std::this_thread::get_id();
                second_began.open();
                while (!second_ending) {
                    yield_to_turn();
                    second_steps.fetch_add(1);
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            return 0;
        });
    EXPECT_FALSE(ahead.take(0));
    ASSERT_TRUE(first_began.wait());  // item 1 is the helper's
    ahead.done(0);
    EXPECT_TRUE(ahead.take(1));
    EXPECT_EQ(second_on, caller);
    EXPECT_EQ(steps_during_turn, 0u);
    ahead.done(1);
    EXPECT_TRUE(ahead.take(2));
    ahead.done(2);
}

// After a stop is asked nothing more is begun, and work begun ahead whose turn has not come
// ends at its next stop point; the caller does those items at their turn.
TEST(LookAhead, AfterAStopNothingBeginsAndWorkAheadEnds) {
    PoolThreads threads(8);
    constexpr std::size_t kCount = 40;
    std::atomic<bool> stop{false};
    Gate go;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> entered;
    std::size_t left = 0;
    std::atomic<int> finished{0};
    LookAhead ahead(
        kCount, 1000, [](std::size_t) { return 1; },
        [&](std::size_t i) -> std::uint64_t {
            struct Leave {
                std::mutex& mutex;
                std::condition_variable& changed;
                std::size_t& left;
                ~Leave() {
                    std::lock_guard lock(mutex);
                    ++left;
                    changed.notify_all();
                }
            } leave{mutex, changed, left};
            {
                std::lock_guard lock(mutex);
                entered.push_back(i);
                changed.notify_all();
            }
            EXPECT_TRUE(go.wait());
            for (int step = 0; step < 100; ++step) {
                stop_point();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ++finished;
            return 0;
        },
        [&] { return stop.load(); });
    EXPECT_FALSE(ahead.take(0));
    // Seven helpers each begin one item and wait at the gate.
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered.size() == 7; }));
    }
    stop = true;
    go.open();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return left == 7; }));
    }
    ahead.done(0);
    for (std::size_t i = 1; i < kCount; ++i) {
        EXPECT_FALSE(ahead.take(i)) << i;
        ahead.done(i);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(entered.size(), 7u);
    EXPECT_EQ(finished.load(), 0);
}

// A failure that is not the item's own error (out of memory, say) leaves the item to the
// caller; an Error is thrown at its turn, with the item done.
// The room of files read whole is kept for the next file while a list is worked on, and goes
// when the last list is through: a file read after that (a source decoded again to be drawn)
// keeps no room either, whether or not the idle pool has handed the room back before.
TEST(LookAhead, RoomForFilesReadWholeIsKeptOnlyWhileAListIsWorkedOn) {
    release_shared_scratch();  // as the idle pool does
    constexpr std::size_t kFile = 4 << 20;
    {
        LookAhead ahead(
            2, 1 << 30, [](std::size_t) { return std::uint64_t{1}; },
            [](std::size_t) { return std::uint64_t{0}; });
        return_shared_block(take_shared_block(kFile));
        EXPECT_EQ(shared_scratch_bytes(), kFile);
        ahead.take(0);
        ahead.done(0);
    }
    EXPECT_EQ(shared_scratch_bytes(), 0u);
    return_shared_block(take_shared_block(kFile));
    EXPECT_EQ(shared_scratch_bytes(), 0u);
}

TEST(LookAhead, OnlyTheItemsOwnErrorsAreThrownAtItsTurn) {
    PoolThreads threads(8);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t ended = 0;
    LookAhead ahead(
        4, 100, [](std::size_t) { return 10; },
        [&](std::size_t i) -> std::uint64_t {
            struct End {
                std::mutex& mutex;
                std::condition_variable& changed;
                std::size_t& ended;
                ~End() {
                    std::lock_guard lock(mutex);
                    ++ended;
                    changed.notify_all();
                }
            } end{mutex, changed, ended};
            if (i == 1) throw std::bad_alloc();
            if (i == 2) throw Error("item 2");
            return 0;
        });
    EXPECT_FALSE(ahead.take(0));
    {
        // Items 1 to 3 are worked on ahead while the caller holds item 0.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return ended == 3; }));
    }
    ahead.done(0);
    EXPECT_FALSE(ahead.take(1));
    ahead.done(1);
    try {
        ahead.take(2);
        ADD_FAILURE() << "item 2's failure was not thrown";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "item 2");
    }
    ahead.done(2);  // changes nothing now
    EXPECT_TRUE(ahead.take(3));
    ahead.done(3);
}

}  // namespace
}  // namespace pixmarl::util
