#include "util/lookahead.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "pixmarl/error.hpp"
#include "util/file_reads.hpp"
#include "util/scratch.hpp"
#include "util/thread_pool.hpp"

namespace pixmarl::util {

namespace {

constexpr std::uint64_t kUnknownCost = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > kUnknownCost - b ? kUnknownCost : a + b;
}

enum class ItemState { NotBegun, Running, Ready, Caller, Done };

struct Item {
    ItemState state = ItemState::NotBegun;
    std::uint64_t cost = 0;     // known once the item is below `probed`
    std::uint64_t charged = 0;  // the bytes counted for it now
    bool stands = false;        // Ready: the work ended, or failed with the file's own Error
    std::exception_ptr failure;
    io::ReadRecord read;  // what its work read
    // Its turn has come: work on it is no longer stopped, and work ahead on it is the turn's
    // (util::WorkingAhead). Read without the lock by the thread working on it.
    std::atomic<bool> wanted{false};
};

// Thrown by stop_point; of no standard type, so that no handler for errors takes it.
struct WorkStopped {};

}  // namespace

// Shared with the pool's helpers, which may run after the object is gone and then only see
// that they are to stop.
struct LookAhead::State {
    std::mutex mutex;
    std::condition_variable changed;
    const std::uint64_t budget;
    Cost cost;
    Work work;
    StopAsked stop_asked;
    std::vector<Item> items;
    std::size_t next = 1;         // the first item not begun; item 0 is the caller's
    std::size_t probed = 0;       // items whose cost is known, from the first
    bool probing = false;         // a cost is being asked, outside the lock
    std::uint64_t in_use = 0;     // bytes charged for the items begun and not done
    std::uint64_t held = 0;       // bytes the caller keeps besides its items
    std::size_t running = 0;      // items being worked on ahead
    bool started = false;         // take(0) has been called
    bool stopping = false;        // the object is going
    bool stop_seen = false;       // stop_asked() answered true once
    bool standing_back = false;   // the caller's item ran out of memory: nothing ahead for now
    std::size_t max_helpers = 0;  // pool workers that may work ahead at once
    std::size_t helpers = 0;      // pool workers working ahead, or handed to the pool

    State(std::size_t count, std::uint64_t budget_bytes, Cost cost_of, Work work_on, StopAsked stop)
        : budget(budget_bytes),
          cost(std::move(cost_of)),
          work(std::move(work_on)),
          stop_asked(std::move(stop)),
          items(count) {}

    // Whether all work ahead is to stop. The caller's predicate is never asked once the object
    // is going: what it reads may be gone.
    bool stop() {
        if (stopping || stop_seen) return true;
        if (stop_asked) {
            try {
                stop_seen = stop_asked();
            } catch (...) {
                stop_seen = true;
            }
        }
        return stop_seen;
    }

    bool fits(std::uint64_t cost_bytes) const {
        if (cost_bytes > budget) return false;
        const std::uint64_t charged = add_saturating(in_use, held);
        return charged == 0 || add_saturating(charged, cost_bytes) <= budget;
    }

    bool may_begin() {
        return started && !standing_back && next < items.size() && probed > next &&
               fits(items[next].cost) && !stop();
    }

    bool needs_probe() {
        if (!started || probing) return false;
        // The cost of an item already done is of no use any more.
        while (probed < next && items[probed].state == ItemState::Done) ++probed;
        return !standing_back && next < items.size() && probed <= next && !stop();
    }

    std::size_t begin() {
        Item& item = items[next];
        item.state = ItemState::Running;
        item.charged = item.cost;
        in_use = add_saturating(in_use, item.charged);
        ++running;
        return next++;
    }

    // The caller's own item: charged its cost, at most the whole budget, so that while a big
    // one runs nothing else begins.
    void charge_caller(Item& item) {
        item.charged = std::min(item.cost, budget);
        in_use = add_saturating(in_use, item.charged);
    }

    // The next unknown cost, asked with the lock released.
    void probe(std::unique_lock<std::mutex>& lock) {
        const std::size_t index = probed;
        probing = true;
        lock.unlock();
        std::uint64_t bytes = kUnknownCost;
        try {
            bytes = cost(index);
        } catch (...) {
        }
        lock.lock();
        probing = false;
        Item& item = items[index];
        item.cost = bytes;
        probed = index + 1;
        if (item.state == ItemState::Caller) charge_caller(item);
        changed.notify_all();
    }

    // Works on a begun item with the lock released; afterwards it counts for what it keeps.
    void run(std::size_t index, std::unique_lock<std::mutex>& lock);

    // An item whose turn has come and whose work ahead does not stand: the caller's now.
    void to_caller(Item& item) {
        let_go(item, ItemState::Caller);
        charge_caller(item);
    }

    void finish(Item& item) { let_go(item, ItemState::Done); }

    // Returns the item's charge and forgets what its work ahead left.
    void let_go(Item& item, ItemState state) {
        in_use -= item.charged;
        item.charged = 0;
        item.failure = nullptr;
        item.read = io::ReadRecord();
        item.state = state;
    }

    bool should_stop(std::size_t index) {
        std::lock_guard lock(mutex);
        return !items[index].wanted && (standing_back || stop());
    }

    // A helper's share: costs in order, and items in order while they may be begun. It leaves
    // when nothing more may be done now, so that a waiting list never holds a worker that a
    // parallel_for could use; wake_helpers brings workers back.
    static void work_ahead(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            if (self->needs_probe()) {
                self->probe(lock);
                wake_helpers(self);
            } else if (self->may_begin()) {
                const std::size_t index = self->begin();
                wake_helpers(self);  // more may fit: one more worker looks
                self->run(index, lock);
            } else {
                break;
            }
        }
        --self->helpers;
    }

    // Brings one more worker when there is something to do now and fewer work ahead than
    // allowed. Called with the lock held; never throws: a worker that cannot be had leaves its
    // items to the caller.
    static void wake_helpers(const std::shared_ptr<State>& self) noexcept {
        if (self->helpers >= self->max_helpers) return;
        if (!self->needs_probe() && !self->may_begin()) return;
        ++self->helpers;
        try {
            run_on_pool([self] { work_ahead(self); });
        } catch (...) {
            --self->helpers;
        }
    }
};

namespace {

// The work ahead running on this thread, for stop_point.
struct CurrentWork {
    LookAhead::State* state = nullptr;
    std::size_t index = 0;
};
thread_local CurrentWork t_current;

}  // namespace

void LookAhead::State::run(std::size_t index, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    std::uint64_t kept = 0;
    bool stands = true;
    std::exception_ptr failure;
    io::ReadRecord read;
    {
        const io::ReadRecord::Recording recording(read);
        const CurrentWork outer = t_current;
        t_current = CurrentWork{this, index};
        try {
            // Also on the caller's thread, which makes a later item while it waits: until the
            // item's turn comes its kernels stand aside for those of the item whose turn it is.
            const WorkingAhead ahead(&items[index].wanted);
            kept = work(index);
        } catch (const Error&) {
            failure = std::current_exception();
        } catch (...) {
            // Stopped, or failed in a way that is not the file's own (out of memory): its turn
            // does it again.
            stands = false;
        }
        t_current = outer;
    }
    // What the files held is known; their bytes are not needed any more.
    read.release();
    lock.lock();
    Item& item = items[index];
    in_use = add_saturating(in_use - item.charged, kept);
    item.charged = kept;
    item.failure = std::move(failure);
    item.stands = stands;
    item.read = std::move(read);
    item.state = ItemState::Ready;
    --running;
    changed.notify_all();
}

LookAhead::LookAhead(std::size_t count, std::uint64_t budget, Cost cost, Work work,
                     StopAsked stop_asked)
    : state_(std::make_shared<State>(count, budget, std::move(cost), std::move(work),
                                     std::move(stop_asked))) {
    state_->max_helpers = std::min(parallel_threads() - 1, count > 0 ? count - 1 : 0);
}

LookAhead::~LookAhead() {
    {
        State& s = *state_;
        std::unique_lock lock(s.mutex);
        s.stopping = true;
        s.changed.wait(lock, [&] { return s.running == 0 && !s.probing; });
        // Helpers still to come see only that they are to stop; what the functions hold goes now.
        s.cost = nullptr;
        s.work = nullptr;
        s.stop_asked = nullptr;
    }
}

bool LookAhead::take(std::size_t index) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    Item& item = s.items[index];
    item.wanted = true;
    if (!s.started) {
        s.started = true;
        State::wake_helpers(state_);
    }
    for (;;) {
        switch (item.state) {
            case ItemState::Ready: {
                bool stands = item.stands;
                if (stands) {
                    // Only the caller touches an item that is ready, so the files are looked at
                    // with the lock released.
                    lock.unlock();
                    stands = item.read.unchanged();
                    lock.lock();
                }
                if (!stands) {
                    s.to_caller(item);
                    State::wake_helpers(state_);
                    return false;
                }
                if (item.failure) {
                    const std::exception_ptr failure = item.failure;
                    s.finish(item);
                    State::wake_helpers(state_);
                    std::rethrow_exception(failure);
                }
                return true;
            }
            case ItemState::NotBegun:
                // Its turn: everything before it is begun, so it is `next` (or item 0).
                if (index >= s.next) s.next = index + 1;
                item.state = ItemState::Caller;
                if (index < s.probed) s.charge_caller(item);
                State::wake_helpers(state_);
                return false;
            case ItemState::Caller:
            case ItemState::Done:
                return false;
            case ItemState::Running:
                break;
        }
        // Being worked on elsewhere: rather than wait, the caller costs and begins later items
        // itself, as a helper does, while it may.
        if (s.needs_probe()) {
            s.probe(lock);
            State::wake_helpers(state_);
        } else if (s.may_begin()) {
            s.run(s.begin(), lock);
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
    if (item.state == ItemState::Done) return;
    s.finish(item);
    s.standing_back = false;
    State::wake_helpers(state_);
}

void LookAhead::stand_back(std::size_t index, const std::function<void(std::size_t)>& drop) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.standing_back = true;
    s.changed.wait(lock, [&] { return s.running == 0 && !s.probing; });
    // Every later item is begun again after the turn, from the start.
    for (std::size_t j = index + 1; j < s.next; ++j) {
        Item& item = s.items[j];
        if (item.state != ItemState::Ready) continue;
        drop(j);
        s.let_go(item, ItemState::NotBegun);
    }
    s.next = std::max<std::size_t>(std::min(s.next, index + 1), 1);
}

void LookAhead::turn(std::size_t index, const std::function<void()>& work,
                     const std::function<void(std::size_t)>& drop,
                     const std::function<void()>& undo) {
    try {
        io::read_proven(work, undo);
        return;
    } catch (const std::bad_alloc&) {
        // Work ahead may hold the memory that was missing: one item after the other would
        // have had it.
    }
    stand_back(index, drop);
    if (undo) undo();
    io::read_proven(work, undo);
}

void LookAhead::hold(std::uint64_t bytes) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.held = bytes;
    State::wake_helpers(state_);
}

void stop_point() {
    const CurrentWork current = t_current;
    if (current.state != nullptr && current.state->should_stop(current.index)) throw WorkStopped{};
}

}  // namespace pixmarl::util
