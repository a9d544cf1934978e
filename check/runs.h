// The same finding in slots in a row, told once with its run of slots: a
// hole in a sparse file, or a stretch zeroed, is some millions of slots
// that each hold the same NULs and the same flags.
#pragma once

#include <cstdint>
#include <vector>

#include "check/file_check.h"
#include "check/finding.h"

namespace check {

// Takes findings of one slot each, in the order of their slots, and hands
// `out` each run:
// findings of the same kind and detail, in slots one after another, each
// 512 bytes after the one before (the same place in its slot), become one
// finding whose `run` counts them. A run is told once the slot after it
// is past, so the findings come out in the order of the last slot each
// stands for (then of their first, then as they came). A finding of no
// slot, or of a slot before the last one seen (the repeat, found at the
// end), first tells every run still open. What waits is the first
// finding of each run that reached the last two slots seen, held once,
// however long the run.
class RunJoiner {
 public:
  explicit RunJoiner(const Report& out) : out_(out) {}
  RunJoiner(const RunJoiner&) = delete;
  RunJoiner& operator=(const RunJoiner&) = delete;

  void add(const Finding& f);
  // Tells the runs still open; call it at the end.
  void finish() { tell_before(UINT64_MAX); }

 private:
  struct Open {
    Finding f;
    std::uint64_t last_slot;
    std::uint64_t last_offset;
  };
  // Tells, in the order above, the runs that end before slot `s`.
  void tell_before(std::uint64_t s);

  const Report& out_;
  std::vector<Open> open_;  // in the order they began
  std::uint64_t latest_ = 0;
};

}  // namespace check
