// Work on the items of a list done ahead on the worker pool, for a caller that takes the items
// one by one in order: take(i), then done(i).
//
// The rules every user relies on:
// - Item 0 is the caller's: it is never begun ahead, so a list of one runs as without any
//   look-ahead. Items are begun in order: those below `next` are begun (ahead, or by the caller
//   at its turn), those from `next` on are not.
// - Costs are asked in order, outside the lock and not before take(0), so no file is read while
//   the lock is held: by the helpers, and by the caller only while it waits for an item being
//   worked on elsewhere. The caller never waits on a cost a helper asks.
// - An item is begun ahead only once its cost is known and it fits: with what is charged (and
//   what the caller holds besides, hold()) within the budget, or alone when nothing is. An item
//   above the budget is never begun ahead; the caller does it alone.
// - An item begun ahead is charged its cost while it is worked on, then what its result keeps,
//   until done(i). The caller's own item is charged its cost, at most the whole budget, from its
//   turn (or from when its cost becomes known) until done(i).
// - While the caller waits in take(i) for item i being worked on elsewhere, it asks costs and
//   begins later items itself, so that it works while later items wait; on two cores it and one
//   helper make items side by side. From then on item i's work is the turn's
//   (util::WorkingAhead): it stops standing aside for other work, and the other work made ahead,
//   the caller's included, stands aside while it runs a parallel_for.
// - Helpers are counted before they are handed to the pool, so no more than allowed are ever
//   queued or running. A helper leaves when nothing may be begun and is brought back when memory
//   is freed or a cost becomes known; one that cannot be started leaves more to the caller.
// - Work ahead reads each file once, whole (io::ReadRecord). A result stands only if the work
//   ended, or failed with the file's own Error, and every file it read holds at the item's turn
//   byte for byte what it read: the files are read again and compared by their hash; their
//   times only ever tell that a file has changed, never that it has not. Otherwise (running
//   out of memory included) take(i) answers false and the caller does the item now, as if it
//   had never been begun.
// - The caller's own work at an item's turn is proven the same way once it ends (turn()), and
//   done again while a file it read has changed: no output is made of a reading that a writer
//   changed while it was read.
// - Once a stop is asked (or the object is going), nothing more is begun, and work begun ahead
//   whose turn has not come ends at its next stop_point().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "util/scratch.hpp"

namespace pixmarl::util {

class LookAhead {
  public:
    // The estimated peak bytes of doing item i. It may read files; anything it throws, and
    // anything above the budget, means "only on its own, by the caller".
    using Cost = std::function<std::uint64_t(std::size_t index)>;
    // Does item i ahead, on a pool worker or on the caller's thread while it waits, and answers
    // the bytes its result keeps until the caller is done with it. A pixmarl::Error it throws is
    // thrown by take(i); anything else leaves the item to the caller.
    using Work = std::function<std::uint64_t(std::size_t index)>;
    // Polled before each item is begun, and at stop points: true stops all work ahead.
    using StopAsked = std::function<bool()>;

    // Begins nothing before take(0).
    LookAhead(std::size_t count, std::uint64_t budget, Cost cost, Work work,
              StopAsked stop_asked = {});
    // Begins nothing more, waits for the items being worked on (asking them to stop), and
    // calls none of the functions again.
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // Item i's turn, for i = 0, 1, … in order. True when its work was done ahead and stands;
    // false when the caller is to do it (never begun, stopped, or what it read has changed):
    // whatever was made ahead for it is then to be dropped. Throws the Error its work threw
    // ahead, with the item done.
    bool take(std::size_t index);

    // The caller is through with item i: the memory it was counted for is free again. Once
    // only; later calls change nothing.
    void done(std::size_t index);

    // Memory the caller keeps besides its items (a file it builds as it goes), counted against
    // the budget from now on in place of what was given before.
    void hold(std::uint64_t bytes);

    // The caller's own work on item i at its turn (after take(i) answered false), each file
    // read once and proven afterwards (io::read_proven): should a file it read have changed
    // meanwhile, `undo` takes back what it left and it runs again. Should memory run out, work
    // ahead may be holding it, which one item after the other would not: all work ahead stands
    // back (stand_back), `undo` takes back what the failed attempt left, and `work` runs once
    // more with nothing ahead held. Running out of memory then is thrown on (std::bad_alloc):
    // the item's own failure.
    void turn(std::size_t index, const std::function<void()>& work,
              const std::function<void(std::size_t)>& drop, const std::function<void()>& undo = {});

    // Stops all work ahead (waiting for what runs, which ends at its next stop_point()), and
    // drops every result made ahead and not taken: drop(j) is called for each such item j,
    // under the look-ahead's lock, to free what the work made for it. Later items are begun
    // again once done(i) is called.
    void stand_back(std::size_t index, const std::function<void(std::size_t)>& drop);

    struct State;

  private:
    // The room kept for files read whole while a list is worked on; when the last list is
    // through (a job has ended) it goes back to the system, also where no pool worker is there
    // to go idle and hand it back, and whatever is read after it is not kept.
    SharedScratchUse scratch_use_;
    std::shared_ptr<State> state_;
};

// Ends the work ahead running on this thread, by throwing a type of its own, when that work is
// to stop (its result would be dropped); anywhere else it does nothing. Work places it between
// its stages, so that stopping never changes a result that is kept.
void stop_point();

}  // namespace pixmarl::util
