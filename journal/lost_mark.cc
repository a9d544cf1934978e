#include "journal/lost_mark.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "dbfile/layout.h"
#include "journal/checksum.h"

namespace journal {

using dbfile::Record;
using dbfile::RecordReader;
using io::Status;

std::string Mark::where() const {
  return "slots " + std::to_string(first_begin_slot) + "-" +
         std::to_string(first_end_slot) + " are repeated " +
         (blank_between > 0
              ? "after " + std::to_string(blank_between) +
                    (blank_between == 1 ? " blank slot" : " blank slots")
              : std::string("at once")) +
         " in slots " + std::to_string(second_begin_slot) + "-" +
         std::to_string(second_end_slot);
}

// Numbers: z counts the kept records from 1 (the kept stream), slots
// count every record from 1.

// The fingerprints of the kept records just before a checkpoint (prev[0]
// the nearest) and just after it, as far as they go: kept only for those
// that may outlive the ring.
struct LostMark::Neighbours {
  std::uint64_t prev[kNeighbours] = {};
  std::uint64_t next[kNeighbours] = {};
  std::size_t nprev = 0;
  std::size_t nnext = 0;
};

struct LostMark::Checkpoint {
  Place at;
  std::uint64_t nb = 0;  // its count among the non-blank records
  std::uint64_t fp = 0;
  std::shared_ptr<Neighbours> near;  // or none
};

// Records a, a+1, ..., the latest, each the same as the one `shift`
// before it; a - 1 is not (or lies before what could be traced).
struct LostMark::Run {
  std::uint64_t shift = 0;
  std::uint64_t a = 0;
  bool exact = true;  // a traced to the record that differs
  // A far run, whose old copy lies before the ring: the checkpoint it was
  // found at, and a reader on the old copy once its neighbours run out.
  Checkpoint from;
  bool far = false;
  std::uint64_t read_z = 0;  // the last record the reader delivered
  std::unique_ptr<RecordReader> reader;
};

// A square: K records from seam - K + 1 on, again from `second` on.
struct LostMark::Best {
  std::uint64_t run = 0;
  std::uint64_t seam = 0;
  std::uint64_t second = 0;
  bool torn = false;  // pieces seam + 1 (or after the blanks) on
  std::uint64_t pieces = 0;
  std::uint64_t blank_gap = 0;  // blank records between
  Place anchor;                 // a place at or before the first copy
};

namespace {

constexpr std::uint64_t kLineEndMark = 0x9e3779b97f4a7c15u;
constexpr std::size_t kFilterBits = 12;

// Only spaces (or nothing): the purge's blank, a spare slot, what is left
// of one. The purge moves them like any record; runs of them prove
// nothing. So with only NUL bytes: a hole of a sparse file, which no
// program writes as a record (and which, as anchors, cost a trace back
// through the hole for each record of the next one).
bool blank(const Record& rec) {
  static const std::string kSpaces(dbfile::kMaxRecord, dbfile::kSpace);
  static const std::string kNuls(dbfile::kMaxRecord, '\0');
  if (rec.chars.empty()) return true;
  const std::string& fill = rec.chars[0] == '\0' ? kNuls : kSpaces;
  return fill[0] == rec.chars[0] &&
         std::memcmp(rec.chars.data(), fill.data(), rec.chars.size()) == 0;
}

// The record's characters and line end, hashed; the lowest bit says
// whether it is blank, the next whether it is 512 characters without a
// LF.
std::uint64_t fingerprint(const Record& rec) {
  const std::uint64_t h =
      Checksum::of_long(rec.chars) ^ (rec.line_end ? kLineEndMark : 0);
  const bool cut = !rec.line_end && rec.chars.size() == dbfile::kMaxRecord;
  return (h & ~std::uint64_t{3}) | (blank(rec) ? 1 : 0) | (cut ? 2 : 0);
}

std::size_t filter_slot(std::uint64_t f) {
  return static_cast<std::size_t>(f >> 40) & ((1u << kFilterBits) - 1);
}

bool same(const Record& x, const Record& y) {
  return x.line_end == y.line_end && x.chars == y.chars;
}

}  // namespace

LostMark::LostMark(os::File& file, std::uint64_t ring)
    : file_(file),
      // At most 2^26 records: the ring is allocated, on 32 bits too.
      ring_(std::bit_ceil(std::clamp<std::uint64_t>(ring, 2, 1u << 26))),
      mask_(ring_ - 1),
      fps_(std::make_unique_for_overwrite<std::uint64_t[]>(
          static_cast<std::size_t>(ring_))),
      prev_nb_(std::make_unique_for_overwrite<std::uint64_t[]>(
          static_cast<std::size_t>(ring_))),
      filter_(std::size_t{1} << kFilterBits, 0) {
  checkpoints_.reserve(256);
  runs_.reserve(kMaxRuns);
  note_memory();
}

LostMark::~LostMark() = default;

bool LostMark::settled() const {
  return finished_ ||
         (first_deleted_ != 0 && z_ > 2 * before_deleted_ + kMaxPieces + 1);
}

void LostMark::add(const Record& rec) {
  if (settled()) return;
  ++slot_;
  if (slot_ == 1) origin_ = rec.begin;
  if (rec.deleted()) {
    if (first_deleted_ == 0) {
      first_deleted_ = slot_;
      before_deleted_ = z_;
    }
    return;
  }
  const std::uint64_t f = fingerprint(rec);
  same_ = z_ >= 1 && fp(z_) == f ? same_ + 1 : 0;
  ++z_;
  fps_[ring_index(z_)] = f;
  const bool is_blank = is_blank_fp(f);
  if (!is_blank) {
    last_nonblank_ = z_;
    ++nb_;
  }
  prev_nb_[ring_index(z_)] = last_nonblank_;
  follow(f);
  // A checkpoint kNeighbours records back gets the fingerprints after it.
  while (!unfilled_.empty() && unfilled_.front().first + kNeighbours <= z_) {
    const auto& [z, near] = unfilled_.front();
    for (std::size_t d = 1; d <= kNeighbours; ++d)
      near->next[d - 1] = fp(z + d);
    near->nnext = kNeighbours;
    unfilled_.erase(unfilled_.begin());
  }
  if (is_blank) return;
  if (filter_[filter_slot(f)] != 0) look_up(f);
  // Checkpoints lie where a first copy can: before the first deleted
  // record.
  if (first_deleted_ == 0) checkpoint(rec, f);
}

// Record z_ (non-blank, of fingerprint f) becomes a checkpoint; those no
// level keeps any more go.
void LostMark::checkpoint(const Record& rec, std::uint64_t f) {
  // Now and then: one kept a little longer only adds a look-up.
  if (++inserted_ >= 64) prune();
  Checkpoint c;
  c.at = {z_, slot_, rec.begin};
  c.nb = nb_;
  c.fp = f;
  if (kept_for(nb_) * 4 > ring_) {
    c.near = std::make_shared<Neighbours>();
    for (std::size_t d = 1; d <= kNeighbours && d < z_; ++d) {
      c.near->prev[d - 1] = fp(z_ - d);
      c.near->nprev = d;
    }
    unfilled_.emplace_back(z_, c.near);
  }
  checkpoints_.push_back(std::move(c));
  ++filter_[filter_slot(f)];
}

// Drops the checkpoints that no level keeps: level l (the trailing zeros
// of its count) keeps the last 3 + kMaxPieces / 2^l multiples of 2^l, so
// that one in the first copy is kept until its copy comes, past the
// pieces between.
std::uint64_t LostMark::kept_for(std::uint64_t nb) {
  static const auto kFor = [] {
    std::array<std::uint64_t, 64> t{};
    for (std::size_t level = 0; level < t.size(); ++level) {
      const std::uint64_t step = std::uint64_t{1} << level;
      t[level] = level >= 60 ? std::numeric_limits<std::uint64_t>::max() / 2
                             : (3 + (kMaxPieces + step - 1) / step) * step;
    }
    return t;
  }();
  return kFor[static_cast<std::size_t>(std::countr_zero(nb)) & 63];
}

void LostMark::prune() {
  inserted_ = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < checkpoints_.size(); ++i) {
    if (nb_ - checkpoints_[i].nb < kept_for(checkpoints_[i].nb)) {
      if (kept != i) checkpoints_[kept] = std::move(checkpoints_[i]);
      ++kept;
    } else {
      --filter_[filter_slot(checkpoints_[i].fp)];
    }
  }
  checkpoints_.resize(kept);
  note_memory();
}

// Whether the run of `shift` through checkpoint z `c` and the latest
// record is one that a run being followed implies: its shift a multiple
// of that run's, the checkpoint inside its periodic stretch. Its squares
// are judged with that run's.
// Also those inside such a stretch at a shift that is no multiple of its
// period and longer than a period and the pieces: such a run is shorter
// than the period, too short for a square.
bool LostMark::implied(std::uint64_t shift, std::uint64_t c) const {
  for (const Run& r : runs_) {
    if (r.shift == shift) return true;
    if (c + r.shift < r.a) continue;
    if (shift > r.shift + kMaxPieces || shift % r.shift == 0) return true;
  }
  return false;
}

void LostMark::look_up(std::uint64_t f) {
  // Inside the stretch of the run followed longest, only the checkpoints
  // within a period and the pieces of the latest record can start a run
  // (implied()): those before them are passed over at once.
  std::uint64_t stretch = z_ + 1, near = 0;
  for (const Run& r : runs_) {
    if (r.a - r.shift < stretch) {
      stretch = r.a - r.shift;
      // (Every shift is a multiple of 1.)
      near = r.shift == 1 ? z_ : z_ - std::min(z_, r.shift + kMaxPieces);
    }
  }
  const auto by_z = [](const Checkpoint& c, std::uint64_t z) {
    return c.at.z < z;
  };
  const auto from_near = std::lower_bound(
      checkpoints_.begin(), checkpoints_.end(), std::max(stretch, near), by_z);
  for (auto it = checkpoints_.begin(); it != checkpoints_.end(); ++it) {
    if (it->at.z >= stretch && it < from_near) it = from_near;
    if (it == checkpoints_.end()) break;
    const Checkpoint& c = *it;
    if (c.fp != f || c.at.z >= z_) continue;
    const std::uint64_t shift = z_ - c.at.z;
    // Both copies inside one stretch of the same record repeated: traced
    // back, its first copy is that record alone, a run of 1, which the
    // run of shift 1 already follows (and a hole of a sparse file would
    // cost a trace through the ring a record).
    if (shift > 1 && shift <= same_) continue;
    if (implied(shift, c.at.z)) continue;
    start(shift, c);
  }
}

// A run of `shift` through the latest record: traced back to its start,
// then followed.
void LostMark::start(std::uint64_t shift, const Checkpoint& c) {
  if (runs_.size() >= kMaxRuns) return;
  const std::uint64_t i = z_;
  Run r;
  r.shift = shift;
  r.a = i;
  if (in_ring(c.at.z)) {
    while (r.a - 1 > shift && in_ring(r.a - 1 - shift) &&
           fp(r.a - 1) == fp(r.a - 1 - shift)) {
      --r.a;
    }
    // At the ring's end: read again.
    if (r.a - 1 > shift && !in_ring(r.a - 1 - shift)) {
      r.a = trace_back(shift, r.a, &r.exact);
    }
  } else {
    // Far: a run that could only beat the best so far is worth a read.
    if (best_ && shift < best_->run) return;
    const std::size_t far = static_cast<std::size_t>(std::count_if(
        runs_.begin(), runs_.end(), [](const Run& x) { return x.far; }));
    if (far >= kMaxFarRuns) return;
    r.far = true;
    r.from = c;
    static const Neighbours kNone;
    const Neighbours& near = c.near ? *c.near : kNone;
    std::size_t d = 0;
    while (d < near.nprev && r.a - 1 > shift && in_ring(r.a - 1) &&
           fp(r.a - 1) == near.prev[d]) {
      --r.a;
      ++d;
    }
    // Past the neighbours kept or the ring, both copies are read again.
    const bool differs = d < near.nprev && r.a - 1 > shift && in_ring(r.a - 1);
    if (!differs && r.a - 1 > shift) r.a = trace_back(shift, r.a, &r.exact);
  }
  const bool far = r.far;
  runs_.push_back(std::move(r));
  if (far) note_memory();
}

// Kept records read again from the file, from a place before them.
class LostMark::Rereader {
 public:
  Rereader(os::File& file, const Place& from)
      : reader_(file, from.begin, kReadBlock), z_(from.z - 1) {}
  // The fingerprint of kept record z (at or after the last one read), or
  // nothing at the end of the data or on a read error.
  std::optional<std::uint64_t> at(std::uint64_t z) {
    while (z_ < z && reader_.read(&rec_)) {
      if (!rec_.deleted()) ++z_;
    }
    if (z_ != z) return std::nullopt;
    return fingerprint(rec_);
  }
  const Status& status() const { return reader_.status(); }

 private:
  RecordReader reader_;
  Record rec_;
  std::uint64_t z_;
};

// The start of a run of `shift` known to reach back to `a`, found by
// reading both copies again from the file, a stretch twice as long each
// time, back to the record that differs.
std::uint64_t LostMark::trace_back(std::uint64_t shift, std::uint64_t a,
                                   bool* exact) {
  *exact = true;
  for (std::uint64_t span = kNeighbours;; span *= 2) {
    const std::uint64_t p = a > shift + 1 + span ? a - span : shift + 1;
    if (p >= a) return a;
    Rereader old_copy(file_, anchor_for(p - shift));
    Rereader new_copy(file_, anchor_for(p));
    std::uint64_t differs = 0;
    for (std::uint64_t x = p; x < a; ++x) {
      const auto o = old_copy.at(x - shift);
      const auto n = new_copy.at(x);
      if (!o || !n) {
        status_.update(old_copy.status());
        status_.update(new_copy.status());
        *exact = false;
        return a;
      }
      if (*o != *n) differs = x;
    }
    if (differs != 0) return differs + 1;
    if (p == shift + 1) return p;
  }
}

// The latest record, of fingerprint f, against each run being followed.
void LostMark::follow(std::uint64_t f) {
  for (std::size_t k = 0; k < runs_.size();) {
    Run& r = runs_[k];
    const std::uint64_t q = z_ - r.shift;
    bool match = false;
    if (!r.far) {
      match = in_ring(q) && fp(q) == f;
    } else if (r.from.near && q - r.from.at.z <= r.from.near->nnext) {
      match = r.from.near->next[q - r.from.at.z - 1] == f;
    } else {
      // The old copy, read again from the checkpoint on.
      if (!r.reader) {
        r.reader =
            std::make_unique<RecordReader>(file_, r.from.at.begin, kReadBlock);
        r.read_z = r.from.at.z - 1;
      }
      Record old;
      while (r.read_z < q && r.reader->read(&old)) {
        if (!old.deleted()) ++r.read_z;
      }
      if (!r.reader->status().ok()) status_.update(r.reader->status());
      match = r.read_z == q && fingerprint(old) == f;
    }
    if (match) {
      ++k;
      continue;
    }
    close(r, z_ - 1);
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

// A run that ends at b: its squares, and those of every multiple of its
// shift that its periodic stretch holds (with pieces only: a first copy
// of whole periods is a shorter run repeated).
void LostMark::close(const Run& r, std::uint64_t b) {
  const std::uint64_t from = r.a - r.shift;  // the stretch's first record
  judge(r.shift, r.a, b, !r.far, 0);
  if (r.shift == 1) return;  // two or more of one record: not primitive
  // The stretch from..b has period `shift`; the run of shift k * shift in
  // it begins at from + k * shift and ends at b too. The longest first,
  // until no shorter one can match the best.
  const std::uint64_t length = b - from + 1;
  for (std::uint64_t k = (length + kMaxPieces) / (2 * r.shift); k >= 2; --k) {
    if (best_ && k * r.shift < best_->run) break;
    judge(k * r.shift, from + k * r.shift, b, !r.far, r.shift);
  }
}

// Whether records from .. from + n - 1 are not a shorter run repeated
// (one recipe ten times is a run of one). Taken as so beyond the ring.
bool LostMark::primitive(std::uint64_t from, std::uint64_t n) const {
  if (!in_ring(from)) return true;
  const auto periodic = [&](std::uint64_t p) {
    for (std::uint64_t x = from + p; x < from + n; ++x) {
      if (fp(x) != fp(x - p)) return false;
    }
    return true;
  };
  for (std::uint64_t d = 1; d * d <= n; ++d) {
    if (n % d != 0) continue;
    if (d < n && periodic(d)) return false;
    if (n / d != d && n / d < n && periodic(n / d)) return false;
  }
  return true;
}

// Whether records from..to may be the pieces between the copies: none
// blank (blank records between are the purge's blanking), all but the
// last cut by the reader.
bool LostMark::pieces_at(std::uint64_t from, std::uint64_t to) const {
  for (std::uint64_t x = from; x <= to; ++x) {
    if (!in_ring(x) || is_blank_fp(fp(x)) || (x < to && !is_cut_fp(fp(x)))) {
      return false;
    }
  }
  return true;
}

// The squares of the run a..b of `shift`: at once (K = shift), or with
// t pieces before a (K = shift - t); their first copies primitive. A
// multiple of `period` (not 0): its plain square is not primitive, and a
// first copy of m records, two periods or more, is exactly when the
// period does not divide m.
void LostMark::judge(std::uint64_t shift, std::uint64_t a, std::uint64_t b,
                     bool exact_blanks, std::uint64_t period) {
  const bool multiple = period != 0;
  if (b < a) return;
  const std::uint64_t length = b - a + 1;
  if (length + kMaxPieces < shift) return;
  const std::uint64_t last_seam =
      first_deleted_ != 0 ? before_deleted_
                          : std::numeric_limits<std::uint64_t>::max();
  // The first record not blank from the first copy's start on (where it
  // lies before the ring, taken as not blank).
  std::uint64_t u = a - shift;
  if (exact_blanks) {
    while (u <= b && in_ring(u) && is_blank_fp(fp(u))) ++u;
    if (u > b) return;
  }
  Best best;
  if (length >= shift && !multiple) {
    const std::uint64_t j = std::max(a - 1, u);
    if (j <= b - shift && j <= last_seam && primitive(j - shift + 1, shift)) {
      best.run = shift;
      best.seam = j;
      best.second = j + 1;
      offer(best);
      return;
    }
  }
  // The pieces a - t .. a - 1, the seam before them.
  for (std::uint64_t t = shift > length ? shift - length : 1;
       t <= kMaxPieces && t < shift; ++t) {
    const std::uint64_t j = a - t - 1;
    if (u > j) return;  // more pieces: a first copy of blanks only
    if (j > last_seam || !pieces_at(a - t, a - 1)) continue;
    const std::uint64_t m = shift - t;
    const bool prime =
        multiple && m >= 2 * period ? m % period != 0 : primitive(a - shift, m);
    if (!prime) continue;
    best.run = m;
    best.seam = j;
    best.second = a;
    best.torn = true;
    best.pieces = t;
    offer(best);
    return;
  }
}

// Killed while blanking the freed tail: the last K kept records, with
// blank records (then up to kMaxPieces pieces) before them, repeat the K
// before those blanks. Only within the ring.
void LostMark::judge_tail() {
  const std::uint64_t n = z_;
  if (n < 3 || last_nonblank_ == 0) return;
  const std::uint64_t last_seam = first_deleted_ != 0 ? before_deleted_ : n;
  const std::uint64_t trailing = n - last_nonblank_;
  const std::uint64_t at_least = best_ ? best_->run : 1;
  if (n <= at_least) return;
  const std::uint64_t hi = n - at_least;
  std::uint64_t lo = (n + 2) / 2;
  if (n >= ring_) lo = std::max(lo, n - ring_ + 2 + kMaxPieces);
  for (std::uint64_t e = hi; e >= lo && e >= 2; --e) {
    if (last_nonblank_ <= e) continue;  // the second copy all blank
    const std::uint64_t k = n - e;
    for (std::uint64_t t = 0; t <= kMaxPieces && t < e; ++t) {
      // Blank up to g, pieces g + 1 .. e.
      const std::uint64_t g = e - t;
      if (!is_blank_fp(fp(g)) || g > last_seam) continue;
      if (t > 0 && !pieces_at(g + 1, e)) continue;
      const std::uint64_t before_gap = prev_nonblank(g);
      if (before_gap == 0) continue;
      const std::uint64_t j = before_gap + trailing;
      if (j >= g || j < k || !in_ring(j - k + 1)) continue;
      bool equal = true;
      for (std::uint64_t d = 0; d < k && equal; ++d) {
        equal = fp(j - d) == fp(n - d);
      }
      if (!equal || !primitive(j - k + 1, k)) continue;
      Best best;
      best.run = k;
      best.seam = j;
      best.second = e + 1;
      best.torn = t > 0;
      best.pieces = t;
      best.blank_gap = g - j;
      offer(best);
    }
  }
}

void LostMark::offer(const Best& b) {
  if (best_ && (b.run < best_->run ||
                (b.run == best_->run &&
                 (b.seam > best_->seam ||
                  (b.seam == best_->seam && (b.torn || b.blank_gap > 0)))))) {
    return;
  }
  best_ = std::make_unique<Best>(b);
  best_->anchor = anchor_for(b.seam - b.run + 1);
}

// The latest checkpoint at or before record z, or the first record.
LostMark::Place LostMark::anchor_for(std::uint64_t z) const {
  // By z: the last one not past it.
  const auto after = std::upper_bound(
      checkpoints_.begin(), checkpoints_.end(), z,
      [](std::uint64_t x, const Checkpoint& c) { return x < c.at.z; });
  if (after == checkpoints_.begin()) return Place{1, 1, origin_};
  return std::prev(after)->at;
}

void LostMark::note_memory() {
  std::size_t bytes =
      2 * static_cast<std::size_t>(ring_) * sizeof(std::uint64_t) +
      filter_.size() * sizeof(std::uint16_t) +
      checkpoints_.capacity() * sizeof(Checkpoint) +
      unfilled_.capacity() * sizeof(Neighbours) +
      runs_.capacity() * sizeof(Run);
  bytes += kReadBlock *
           static_cast<std::size_t>(std::count_if(
               runs_.begin(), runs_.end(), [](const Run& r) { return r.far; }));
  peak_bytes_ = std::max(peak_bytes_, bytes);
}

Status LostMark::finish() {
  if (finished_) return status_;
  const bool at_end = !settled();
  for (const Run& r : runs_) close(r, z_);
  runs_.clear();
  if (at_end) judge_tail();
  finished_ = true;
  if (!status_.ok() || !best_) return status_;
  Mark m;
  bool confirmed = false;
  status_ = locate(*best_, &m, &confirmed);
  // A fingerprint that matched by chance (about once in 2^63 pairs)
  // confirms nothing.
  if (status_.ok() && confirmed) mark_ = m;
  note_memory();
  return status_;
}

// Walks from the best square's anchor to its second copy, counting slots,
// then reads both copies side by side.
Status LostMark::locate(const Best& b, Mark* m, bool* same_copies) {
  *same_copies = false;
  const std::uint64_t first = b.seam - b.run + 1;
  const std::uint64_t second_end = b.second + b.run - 1;
  const std::uint64_t torn_z = b.torn ? b.second - b.pieces : 0;
  Place first_at, second_at;
  RecordReader walk(file_, b.anchor.begin, kReadBlock);
  Record rec;
  std::uint64_t z = b.anchor.z - 1;
  std::uint64_t slot = b.anchor.slot - 1;
  while (z < second_end && walk.read(&rec)) {
    ++slot;
    if (rec.deleted()) continue;
    ++z;
    if (z == first) first_at = {z, slot, rec.begin};
    if (z == b.seam) m->first_end_slot = slot;
    if (z == torn_z) {
      m->torn_slot = slot;
      m->torn_begin = rec.begin;
    }
    if (z == b.second) second_at = {z, slot, rec.begin};
    if (z == second_end) m->second_end_slot = slot;
  }
  if (!walk.status().ok()) return walk.status();
  if (z < second_end) return {};  // the file changed under us
  m->run = b.run;
  m->first_begin_slot = first_at.slot;
  m->second_begin_slot = second_at.slot;
  m->second_begin = second_at.begin;
  m->torn = b.torn;
  m->pieces = b.pieces;
  m->blank_between = b.blank_gap;

  RecordReader one(file_, first_at.begin, kReadBlock);
  RecordReader two(file_, second_at.begin, kReadBlock);
  Record x, y;
  for (std::uint64_t k = 0; k < b.run; ++k) {
    if (!one.read(&x)) return one.status();
    do {
      if (!two.read(&y)) return two.status();
    } while (y.deleted());
    if (!same(x, y)) return {};
  }
  *same_copies = true;
  return {};
}

}  // namespace journal
