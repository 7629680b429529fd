// The worker pool's thread limit set for one test; the previous one comes back afterwards.
#pragma once

#include <cstddef>

#include "util/thread_pool.hpp"

namespace pixmarl::test {

class PoolThreads {
  public:
    explicit PoolThreads(std::size_t threads) : before_(util::parallel_threads()) {
        util::set_parallel_threads(threads);
    }
    ~PoolThreads() { util::set_parallel_threads(before_); }
    PoolThreads(const PoolThreads&) = delete;
    PoolThreads& operator=(const PoolThreads&) = delete;

  private:
    std::size_t before_;
};

}  // namespace pixmarl::test
