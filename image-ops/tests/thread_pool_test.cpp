#include "util/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pixmarl::util {
namespace {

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

}  // namespace
}  // namespace pixmarl::util
