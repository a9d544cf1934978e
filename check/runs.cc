#include "check/runs.h"

#include "dbfile/layout.h"

namespace check {

void RunJoiner::tell_before(std::uint64_t s) {
  // By where they end; begun in order, those that end together keep it.
  // There are a few, and nothing is allocated.
  for (;;) {
    auto first = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (it->last_slot < s &&
          (first == open_.end() || it->last_slot < first->last_slot)) {
        first = it;
      }
    }
    if (first == open_.end()) return;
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
  for (Open& o : open_) {
    if (o.last_slot + 1 == s && o.f.kind == f.kind &&
        o.last_offset + dbfile::kSlotSize == *f.offset &&
        o.f.detail == f.detail) {
      ++o.f.run;
      o.last_slot = s;
      o.last_offset = *f.offset;
      return;
    }
  }
  open_.push_back({f, s, *f.offset});
}

}  // namespace check
