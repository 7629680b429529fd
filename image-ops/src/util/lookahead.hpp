// Work on the items of a list done ahead on the worker pool, for a caller that takes the items
// one by one in order. Items are begun in order, as long as the estimated memory of the items
// begun and not yet done stays within a budget; an item that alone exceeds the budget is left
// to the caller, so the biggest ones go one at a time. Item 0 is always left to the caller, so
// that a list of one runs exactly as without any look-ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pixmarl::util {

class LookAhead {
  public:
    // The estimated peak bytes of doing item i; called once per item, under the object's lock,
    // and must not throw. Anything above the budget means "only on its own".
    using Cost = std::function<std::uint64_t(std::size_t index)>;
    // Does item i ahead, on a pool worker or on the caller's thread while it waits, and answers
    // the bytes its result keeps until the caller is done with it. An exception it throws is
    // thrown by take(i).
    using Work = std::function<std::uint64_t(std::size_t index)>;

    // Starts working ahead at once (with as many pool workers as parallel_for may use, less the
    // caller's thread).
    LookAhead(std::size_t count, std::uint64_t budget, Cost cost, Work work);
    // Begins nothing more and waits for the items being worked on; the rest is never done.
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Item i's turn, for i = 0, 1, … in order. True when its work was done ahead; false when it
    // was not begun: then it never will be, the caller does it, and its cost counts until
    // done(i). While item i is being worked on elsewhere, the caller works ahead meanwhile.
    bool take(std::size_t index);

    // The caller is through with item i: the memory it was counted for is free again.
    void done(std::size_t index);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace pixmarl::util
