#include "util/lookahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "util/thread_pool.hpp"

namespace pixmarl::util {

namespace {

constexpr std::uint64_t kUnknownCost = std::numeric_limits<std::uint64_t>::max();

enum class ItemState { NotBegun, Running, Ready, Caller, Done };

struct Item {
    ItemState state = ItemState::NotBegun;
    std::optional<std::uint64_t> cost;
    std::uint64_t charged = 0;  // the bytes counted for it now
    std::exception_ptr failure;
};

}  // namespace

// Shared with the pool's loops, which may start after the object is gone and then only see
// that they are to stop.
struct LookAhead::State {
    std::mutex mutex;
    std::condition_variable changed;
    const std::uint64_t budget;
    Cost cost;
    Work work;
    std::vector<Item> items;
    std::size_t next = 1;      // the first item not begun; item 0 is the caller's
    std::uint64_t in_use = 0;  // bytes counted for the items begun and not done
    std::size_t running = 0;   // items being worked on ahead
    bool stopping = false;

    State(std::size_t count, std::uint64_t budget_bytes, Cost cost_of, Work work_on)
        : budget(budget_bytes), cost(std::move(cost_of)), work(std::move(work_on)), items(count) {}

    std::uint64_t cost_of(std::size_t index) {
        Item& item = items[index];
        if (!item.cost) {
            try {
                item.cost = cost(index);
            } catch (...) {
                item.cost = kUnknownCost;
            }
        }
        return *item.cost;
    }

    // The next item when it may be begun now, counted as running; nothing otherwise.
    // Whether the next item may be begun now: it fits beside what is counted, or alone. One
    // beyond the budget is only ever done by the caller.
    bool may_begin_next() {
        if (stopping || next >= items.size()) return false;
        const std::uint64_t cost = cost_of(next);
        return cost <= budget && (in_use == 0 || in_use + cost <= budget);
    }

    std::optional<std::size_t> begin_next() {
        if (!may_begin_next()) return std::nullopt;
        Item& item = items[next];
        item.state = ItemState::Running;
        item.charged = *item.cost;
        in_use += item.charged;
        ++running;
        return next++;
    }

    // Works on a begun item with the lock released; afterwards it counts for what it keeps.
    void run(std::size_t index, std::unique_lock<std::mutex>& lock) {
        std::uint64_t kept = 0;
        std::exception_ptr failure;
        lock.unlock();
        try {
            // Also on the caller's thread, which makes a later item while it waits: its kernels
            // stay below the priority of the item whose turn it is.
            WorkingAhead ahead;
            kept = work(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        Item& item = items[index];
        in_use = in_use - item.charged + kept;
        item.charged = kept;
        item.failure = failure;
        item.state = ItemState::Ready;
        --running;
        changed.notify_all();
    }

    // A pool worker's share: items in order while they may be begun. It leaves when none may,
    // so that a waiting list never holds a worker that a parallel_for could use; wake_helpers
    // brings workers back when memory is freed.
    static void work_ahead(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        while (std::optional<std::size_t> index = self->begin_next()) {
            wake_helpers(self);  // more may fit: one more worker looks
            self->run(*index, lock);
        }
        --self->helpers;
    }

    // Brings one more worker when an item may be begun now and fewer work ahead than allowed.
    // Called with the lock held.
    static void wake_helpers(const std::shared_ptr<State>& self) {
        if (self->helpers >= self->max_helpers || !self->may_begin_next()) return;
        ++self->helpers;
        run_on_pool([self] { work_ahead(self); });
    }

    std::size_t max_helpers = 0;  // pool workers that may work ahead at once
    std::size_t helpers = 0;      // pool workers working ahead, or about to
};

LookAhead::LookAhead(std::size_t count, std::uint64_t budget, Cost cost, Work work)
    : state_(std::make_shared<State>(count, budget, std::move(cost), std::move(work))) {
    std::lock_guard lock(state_->mutex);
    state_->max_helpers = std::min(parallel_threads() - 1, count > 0 ? count - 1 : 0);
    State::wake_helpers(state_);
}

LookAhead::~LookAhead() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->running == 0; });
}

bool LookAhead::take(std::size_t index) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    for (;;) {
        Item& item = s.items[index];
        if (item.state == ItemState::Ready) {
            if (item.failure) std::rethrow_exception(item.failure);
            return true;
        }
        if (item.state == ItemState::NotBegun && (index == 0 || s.next == index)) {
            if (index != 0) s.next = index + 1;
            // The caller's own item always goes: everything before it is done. One beyond the
            // budget counts as the whole budget, so that nothing else begins meanwhile.
            item.charged = std::min(s.cost_of(index), s.budget);
            s.in_use += item.charged;
            item.state = ItemState::Caller;
            State::wake_helpers(state_);
            return false;
        }
        if (std::optional<std::size_t> later = s.begin_next()) {
            s.run(*later, lock);
            State::wake_helpers(state_);
        } else {
            s.changed.wait(lock);
        }
    }
}

void LookAhead::done(std::size_t index) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    Item& item = s.items[index];
    s.in_use -= item.charged;
    item.charged = 0;
    item.state = ItemState::Done;
    State::wake_helpers(state_);
}

}  // namespace pixmarl::util
