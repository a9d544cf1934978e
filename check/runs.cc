#include "check/runs.h"

#include <algorithm>

#include "dbfile/layout.h"

namespace check {

void RunJoiner::tell_before(std::uint64_t s) {
  // By where they end; begun in order, those that end together keep it.
  // There are a few, and nothing is allocated.
  for (;;) {
    const auto first = std::min_element(
        open_.begin(), open_.end(),
        [](const Open& a, const Open& b) { return a.last_slot < b.last_slot; });
    if (first == open_.end() || first->last_slot >= s) return;
    out_(first->f);
    open_.erase(first);
  }
}

void RunJoiner::add(const Finding& f) {
  if (!f.slot || !f.offset) {
    finish();
    out_(f);
    return;
  }
  const std::uint64_t s = *f.slot;
  if (s < latest_) finish();
  latest_ = s;
  // Each run that did not reach the slot before this one has ended.
  if (s > 0) tell_before(s - 1);
  const auto run = std::find_if(open_.begin(), open_.end(), [&](const Open& o) {
    return o.last_slot + 1 == s && o.f.kind == f.kind &&
           o.last_offset + dbfile::kSlotSize == *f.offset &&
           o.f.detail == f.detail;
  });
  if (run != open_.end()) {
    ++run->f.run;
    run->last_slot = s;
    run->last_offset = *f.offset;
    return;
  }
  open_.push_back({f, s, *f.offset});
}

}  // namespace check
