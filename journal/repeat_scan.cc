#include "journal/repeat_scan.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "dbfile/checksum.h"
#include "dbfile/layout.h"

namespace journal {

std::string Repeat::where() const {
  return "slots " + std::to_string(first_begin_slot) + "-" +
         std::to_string(first_end_slot) + " are repeated at once in slots " +
         std::to_string(second_begin_slot) + "-" +
         std::to_string(second_end_slot);
}

// Here a record's number counts the kept records that are not blank, from
// 0 (the records the scan compares); a slot counts every record, from 1.

// A run being followed: record q matches record q - shift for every q
// from `start` on, `length` of them so far. Its first copy ends at
// start - 1; the record there and its place are kept from when the run
// was found.
struct RepeatScan::Run {
  std::uint64_t shift = 0;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool judged = false;  // its square was offered: followed on only so
                        // that it is not found again
  Place at_start;       // record `start`
  Place before_start;   // record start - 1
};

// The longest run found, with the first copy by record number (its
// slots are counted out only when asked for).
struct RepeatScan::Best {
  std::uint64_t run = 0;
  std::uint64_t first_begin = 0;
  std::uint64_t first_end = 0;
  Place second_begin;
  std::uint64_t second_end_slot = 0;
  bool between = false;
  Place between_at;
};

// Every kWindow-th record before the first deleted one, by hash: the
// latest of each hash first, each pointing to the one before it. Each
// entry holds the low 32 bits of its hash, so that neither a probe nor a
// rehash reads the records' words (far apart in memory) but on a match;
// those bits also place it, as the table stays below 2^32 entries.
class RepeatScan::Index {
 public:
  explicit Index(const RepeatScan& scan) : scan_(scan) {}

  void insert(std::uint64_t key, std::uint64_t record) {
    if ((used_ + 1) * 2 > table_.size()) grow();
    const auto n = static_cast<std::uint32_t>(record / kWindow);
    Entry& e = table_[probe(key)];
    next_.resize(n + 1, kNone);
    if (e.n == kNone) {
      ++used_;
    } else {
      next_[n] = e.n;
    }
    e = {n, tag(key)};
  }

  // Asks for the memory that find(key) and insert(key, ...) will read.
  // (Before the first entry, a prefetch of nothing, which never faults.
  // GCC drops a prefetch under a test of the table's size.)
  void prefetch(std::uint64_t key) const {
    __builtin_prefetch(table_.data() + (static_cast<std::size_t>(key) & mask_));
  }

  // Calls `visit` with the records of hash `key`, the latest first, at
  // most kChain of them.
  template <typename Visit>
  void find(std::uint64_t key, Visit visit) const {
    if (table_.empty()) return;
    std::uint32_t n = table_[probe(key)].n;
    for (std::size_t seen = 0; n != kNone && seen < kChain; ++seen) {
      visit(record_of(n));
      n = next_[n];
    }
  }

 private:
  static constexpr std::uint32_t kNone =
      std::numeric_limits<std::uint32_t>::max();
  struct Entry {
    std::uint32_t n = kNone;  // the record's number / kWindow
    std::uint32_t tag = 0;
  };

  static std::uint64_t record_of(std::uint32_t n) {
    return std::uint64_t{n} * kWindow;
  }

  static std::uint32_t tag(std::uint64_t key) {
    return static_cast<std::uint32_t>(key);
  }

  // The entry of `key`, or the empty one where it would go.
  std::size_t probe(std::uint64_t key) const {
    const std::size_t mask = mask_;
    const std::uint32_t t = tag(key);
    std::size_t i = static_cast<std::size_t>(key) & mask;
    while (table_[i].n != kNone &&
           (table_[i].tag != t || scan_.key(record_of(table_[i].n)) != key)) {
      i = (i + 1) & mask;
    }
    return i;
  }

  void grow() {
    std::vector<Entry> old(std::max<std::size_t>(64, table_.size() * 2));
    old.swap(table_);  // table_ is the larger one now
    mask_ = table_.size() - 1;
    for (const Entry& e : old) {
      if (e.n == kNone) continue;
      std::size_t i = e.tag & mask_;
      while (table_[i].n != kNone) i = (i + 1) & mask_;
      table_[i] = e;
    }
  }

  const RepeatScan& scan_;
  std::vector<Entry> table_;         // latest of each hash; power of two
  std::size_t mask_ = 0;             // its size less one
  std::vector<std::uint32_t> next_;  // by entry: the one before it
  std::size_t used_ = 0;
};

namespace {

// A record of spaces only (blank, or what is left of one): a purge moves
// such slots like any other, and runs of them repeat in any file.
bool blank(const dbfile::Record& rec) {
  static const std::string kSpaces(dbfile::kMaxRecord, dbfile::kSpace);
  return rec.chars.empty() ||
         (rec.chars[0] == dbfile::kSpace &&
          std::memcmp(rec.chars.data(), kSpaces.data(), rec.chars.size()) == 0);
}

}  // namespace

RepeatScan::RepeatScan()
    : ring_(std::make_unique<Place[]>(kRing)),
      index_(std::make_unique<Index>(*this)) {
  runs_.reserve(kMaxRuns);
}

RepeatScan::~RepeatScan() = default;

std::uint64_t RepeatScan::word(std::uint64_t i) const {
  return chunks_[i / kChunkWords][i % kChunkWords];
}

void RepeatScan::keep(std::uint64_t w) {
  if (kept_ % kChunkWords == 0) {
    chunks_.push_back(
        std::make_unique_for_overwrite<std::uint64_t[]>(kChunkWords));
  }
  chunks_.back()[kept_ % kChunkWords] = w;
  ++kept_;
}

bool RepeatScan::active(std::uint64_t shift) const {
  return std::any_of(runs_.begin(), runs_.end(),
                     [&](const Run& r) { return r.shift == shift; });
}

// The seam, where the first copy ends, must come before the first record
// flagged deleted: a purge moves nothing before that one.
bool RepeatScan::may_start(std::uint64_t start) const {
  return first_deleted_ == 0 || start <= before_deleted_;
}

void RepeatScan::add(const dbfile::Record& rec) {
  ++slot_;
  if (finished_) return;
  if (rec.deleted()) {
    if (first_deleted_ == 0) {
      first_deleted_ = slot_;
      before_deleted_ = counted_;
    }
    ++skip_;
    return;
  }
  if (blank(rec)) {
    ++skip_;
    return;
  }
  const std::uint64_t q = counted_++;
  const std::uint64_t skipped = skip_;
  skip_ = 0;
  // Past the first deleted record and the few after it, new runs cannot
  // count; only those being followed need the hash.
  const bool looking =
      first_deleted_ == 0 || q < before_deleted_ + kRecordsPast;
  if (!looking) look_up_all();
  if (!looking && runs_.empty()) return;

  // A LF at the end is part of what is read: it changes the hash.
  const std::uint64_t k =
      (dbfile::Checksum::of_long(rec.chars) ^ (rec.line_end ? kLineEndMark : 0)) >>
      kKeyShift;
  ring_[q % kRing] = {slot_, rec.begin};
  follow(q, k);
  if (!looking) return;

  std::uint64_t w = (k << kKeyShift) | std::min(skipped, kSkipMask);
  if (skipped >= kSkipMask) skips_[q] = skipped;
  keep(w);
  // The last kWindow records first by their keys' low bits, all of them;
  // only when one matches, record by record.
  const auto low = static_cast<std::uint32_t>(k);
  bool any = false;
  for (const std::uint32_t recent : recent_) any |= recent == low;
  recent_[q % kWindow] = low;
  if (any) {
    for (std::uint64_t s = 1; s <= kWindow && s <= q; ++s) {
      if (key(q - s) == k && !active(s)) start(s, q);
    }
  }
  // The index lies far apart in memory, which the file's bytes pass
  // through: it is read for this record kAhead records later, by when it
  // has been fetched.
  index_->prefetch(k);
  Lookup& slot = lookups_[q % kAhead];
  if (q >= kAhead) look_up(slot);  // record q - kAhead's
  slot = {q, k};
}

// dbfile::Record q, of hash k, against each run being followed.
void RepeatScan::follow(std::uint64_t q, std::uint64_t k) {
  for (std::size_t i = 0; i < runs_.size();) {
    Run& r = runs_[i];
    const std::uint64_t back = q - r.shift;
    if (back < kept_ && key(back) == k) {
      ++r.length;
      if (!r.judged && r.length >= r.shift) {
        judge_square(r);
        r.judged = true;
      }
      ++i;
      continue;
    }
    // The record it needs is no longer kept only for a run already
    // judged (an unjudged one compares within its first copy).
    if (!r.judged && back < kept_) {
      judge_closed(r, ring_[(q - 1) % kRing].slot);
    }
    runs_[i] = runs_.back();
    runs_.pop_back();
  }
}

// The runs of longer shift that the record of `l` is in, from the
// index; then the record itself goes in, if it is one of every kWindow-th
// before the first deleted record. Any kWindow records in a row hold one
// whose earlier copy is in the index, whatever the shift.
void RepeatScan::look_up(const Lookup& l) {
  index_->find(l.key, [&](std::uint64_t j) {
    if (j < l.record && l.record - j > kWindow && !active(l.record - j)) {
      start(l.record - j, l.record);
    }
  });
  if ((first_deleted_ == 0 || l.record < before_deleted_) &&
      l.record % kWindow == 0) {
    index_->insert(l.key, l.record);
  }
}

// Those put off, in order; then none is.
void RepeatScan::look_up_all() {
  const std::uint64_t from = kept_ - std::min<std::uint64_t>(kept_, kAhead);
  for (std::uint64_t q = std::max(from, looked_up_); q < kept_; ++q) {
    look_up(lookups_[q % kAhead]);
  }
  looked_up_ = kept_;
}

// A run of `shift` found at record q, whose start may lie before q (found
// through the index later than it began, or after records that matched
// a shorter shift), and which is followed on to the latest record kept.
void RepeatScan::start(std::uint64_t shift, std::uint64_t q) {
  if (runs_.size() >= kMaxRuns) return;
  const std::uint64_t last = kept_ - 1;
  // Traced back to its start, as far as the recent places reach.
  std::uint64_t a = q;
  while (a > shift && last - a + 2 < kRing &&
         key(a - 1) == key(a - 1 - shift)) {
    --a;
  }
  if (!may_start(a)) return;
  Run r;
  r.shift = shift;
  r.start = a;
  r.length = q - a + 1;
  r.at_start = ring_[a % kRing];
  r.before_start = ring_[(a - 1) % kRing];
  if (r.length >= shift) {
    judge_square(r);
    r.judged = true;
  }
  for (std::uint64_t i = q + 1; i <= last; ++i) {
    if (key(i) != key(i - shift)) {
      if (!r.judged) judge_closed(r, ring_[(i - 1) % kRing].slot);
      return;
    }
    ++r.length;
    if (!r.judged && r.length >= shift) {
      judge_square(r);
      r.judged = true;
    }
  }
  runs_.push_back(r);
}

// A run as long as its shift: records start - shift .. start - 1 repeated
// at once from start on.
void RepeatScan::judge_square(const Run& r) {
  const std::uint64_t n = r.shift;
  if (!primitive(r.start - n, n)) return;
  Best b;
  b.run = n;
  b.first_begin = r.start - n;
  b.first_end = r.start - 1;
  b.second_begin = r.at_start;
  b.second_end_slot = ring_[(r.start + n - 1) % kRing].slot;
  offer(b);
}

// A run that ended one record short of its shift: the first copy ends
// one record before the run's start, and the record between the copies
// matches neither. Taken only for a run that counts: see
// Repeat::record_between.
void RepeatScan::judge_closed(const Run& r, std::uint64_t last_slot) {
  const std::uint64_t n = r.shift - 1;
  if (r.length != n || n < Repeat::kSignatureRun) return;
  // Traced back to a start that another record matches: not a record
  // between the copies, only the end of the recent places.
  const std::uint64_t between = r.start - 1;
  if (between >= r.shift && key(between) == key(between - r.shift)) {
    return;
  }
  if (!primitive(r.start - r.shift, n)) return;
  Best b;
  b.run = n;
  b.first_begin = r.start - r.shift;
  b.first_end = r.start - 2;
  b.second_begin = r.at_start;
  b.second_end_slot = last_slot;
  b.between = true;
  b.between_at = r.before_start;
  offer(b);
}

// Whether the n records from `from` on are not some shorter run repeated
// (a record stored many times in a row is a run of one, not of two or
// more).
bool RepeatScan::primitive(std::uint64_t from, std::uint64_t n) const {
  const auto periodic = [&](std::uint64_t t) {
    for (std::uint64_t i = from + t; i < from + n; ++i) {
      if (key(i) != key(i - t)) return false;
    }
    return true;
  };
  for (std::uint64_t d = 1; d * d <= n; ++d) {
    if (n % d != 0) continue;
    if (d < n && periodic(d)) return false;
    const std::uint64_t e = n / d;
    if (e != d && e < n && periodic(e)) return false;
  }
  return true;
}

void RepeatScan::offer(const Best& b) {
  if (!best_ || b.run > best_->run) best_ = std::make_unique<Best>(b);
}

void RepeatScan::finish() {
  if (finished_) return;
  look_up_all();
  for (const Run& r : runs_) {
    if (!r.judged && counted_ > 0) {
      judge_closed(r, ring_[(counted_ - 1) % kRing].slot);
    }
  }
  runs_.clear();
  finished_ = true;
}

bool RepeatScan::settled() const {
  if (finished_) return true;
  if (first_deleted_ == 0 || counted_ < before_deleted_ + kRecordsPast ||
      looked_up_ < kept_) {
    return false;
  }
  return std::none_of(runs_.begin(), runs_.end(), [](const Run& r) {
    return !r.judged && r.shift >= Repeat::kSignatureRun;
  });
}

// dbfile::Record i's slot: every record kept or passed over up to it.
std::uint64_t RepeatScan::slot_of(std::uint64_t i) const {
  std::uint64_t slot = 0;
  for (std::uint64_t j = 0; j <= i; ++j) {
    const std::uint64_t skipped = word(j) & kSkipMask;
    slot += 1 + (skipped == kSkipMask ? skips_.at(j) : skipped);
  }
  return slot;
}

std::optional<Repeat> RepeatScan::found() const {
  if (!best_) return std::nullopt;
  Repeat r;
  r.run = best_->run;
  r.first_begin_slot = slot_of(best_->first_begin);
  r.first_end_slot = slot_of(best_->first_end);
  r.second_begin_slot = best_->second_begin.slot;
  r.second_begin = best_->second_begin.begin;
  r.second_end_slot = best_->second_end_slot;
  r.record_between = best_->between;
  r.between_slot = best_->between_at.slot;
  r.between_begin = best_->between_at.begin;
  return r;
}

}  // namespace journal
