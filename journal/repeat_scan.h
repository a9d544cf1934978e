// The mark that a purge leaves when it is interrupted and its journal is
// then lost, found in one pass over the records.
//
// A purge keeps the records before the first one flagged deleted where
// they are and moves every later kept record down, in order. Stopped
// half way, the file holds the moved records up to where it was writing
// (the seam), then the old bytes from there on: the old copies of the
// last records it moved, then the records it had not reached. Leaving out
// the records flagged deleted and the blank slots, which a purge may move
// or pass over without changing what is seen, the kept records read
// U U: a run repeated at once, whose first copy ends at the seam, with no
// record flagged deleted before the seam. A purge begun afresh on such a
// file would keep both copies.
//
// RepeatScan looks for such a run: fed every record of the stream in
// order, it finds the longest run U (not itself a shorter run repeated)
// that is followed at once by a copy of itself, or by one record and then
// a copy (Repeat::record_between), and whose first copy ends before the
// first record flagged deleted. Records are compared by a 48-bit hash of
// their characters (CRs dropped, as the record stream reads them): a
// record moved whole reads the same, and two records that differ hash
// alike by chance once in 10^14 pairs.
//
// Bounded memory: only a run whose first copy ends before the first
// record flagged deleted counts, so only those records are kept: one
// 8-byte word for each kept record that is not blank, up to the first
// record flagged deleted and kRecordsPast more; an index of one in
// sixteen of them (at most 20 bytes an entry: a byte and a quarter a
// record); the runs being followed (at most kMaxRuns) and the places of
// the last kRing records (16 KiB). About 9 bytes a slot before the first
// deleted record and nothing after it: under 9 MiB for 1,000,000 slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbfile/record_stream.h"

namespace journal {

// A run of records found twice at once.
struct Repeat {
  // The shortest run that counts as the mark of a lost journal rather
  // than a possible one. A clean file may well hold one recipe twice in
  // a row, or two or three when a short list was entered twice; four
  // records stored twice in the same order, at once, it does not get by
  // typing. An interrupted purge repeats as many records as it had left
  // behind (the kept ones among the last slots it read, as many slots as
  // the deleted records it had passed): every interruption after the
  // first few deleted records gives four or more.
  static constexpr std::uint64_t kSignatureRun = 4;

  // Records in each copy, blank and deleted slots not counted.
  std::uint64_t run = 0;
  // Slots (1 for the first after the header) of the first copy's first
  // and last record, and of the second copy's.
  std::uint64_t first_begin_slot = 0;
  std::uint64_t first_end_slot = 0;
  std::uint64_t second_begin_slot = 0;
  std::uint64_t second_end_slot = 0;
  // The byte offset of the second copy's first record: where the old
  // copies begin.
  std::uint64_t second_begin = 0;
  // One record between the copies that matches neither: what a write cut
  // short leaves at the seam (the slot it was writing holds the start of
  // the next record moved and the rest of the old one), or a piece of a
  // record where the records were not 512 bytes apart. Taken only for a
  // run of at least kSignatureRun records; a shorter run with a record
  // between, or any run with two or more between, is a run repeated
  // apart, which a clean file may hold.
  bool record_between = false;
  std::uint64_t between_slot = 0;
  std::uint64_t between_begin = 0;

  bool signature() const { return run >= kSignatureRun; }
  // Where the copies lie, as the programs say it: "slots A-B are repeated
  // at once in slots C-D".
  std::string where() const;
};

class RepeatScan {
 public:
  // Runs whose shift is at most this are found by comparing each record
  // with the ones just before it; longer ones through an index of every
  // kWindow-th record, in which each record looks itself up: any run of
  // kWindow records or more meets it.
  static constexpr std::uint64_t kWindow = 16;
  // Records kept past the first one flagged deleted: a run whose second
  // copy begins before it is seen within these, its index entries missed
  // at most kRecordsPast / kWindow times.
  static constexpr std::uint64_t kRecordsPast = 256;
  // Runs followed at once; more are not started (only a file of one
  // record repeated many times comes near it).
  static constexpr std::size_t kMaxRuns = 64;
  // Recent records whose slot and offset are kept, for the report; also
  // how far back a run found late is traced to its start.
  static constexpr std::uint64_t kRing = 1024;
  // Index entries looked at for one record: a record stored many times
  // (a placeholder, say) costs no more than this.
  static constexpr std::size_t kChain = 4;
  // How many records later a record is looked up in the index, which by
  // then has been fetched into the cache.
  static constexpr std::size_t kAhead = 8;

  RepeatScan();
  RepeatScan(const RepeatScan&) = delete;
  RepeatScan& operator=(const RepeatScan&) = delete;
  ~RepeatScan();

  // The stream's next record, from the first after the header on, in
  // order; slots are counted from 1.
  void add(const dbfile::Record& rec);
  // The stream has ended: decides the runs still open.
  void finish();

  // True once no further record can change whether a signature is found:
  // after the first record flagged deleted, kRecordsPast kept records
  // after it and those the runs still being followed need (no more than
  // the kept records before it), or after finish(). A purge reads ahead
  // of the first deleted record until then.
  bool settled() const;

  // The longest run found so far (the first of the longest), if any.
  std::optional<Repeat> found() const;

  // The slot of the first record flagged deleted, or 0 before there is one.
  std::uint64_t first_deleted_slot() const { return first_deleted_; }

 private:
  struct Run;
  struct Best;
  class Index;

  std::uint64_t word(std::uint64_t i) const;
  std::uint64_t key(std::uint64_t i) const { return word(i) >> kKeyShift; }
  struct Lookup {
    std::uint64_t record;
    std::uint64_t key;
  };

  void keep(std::uint64_t w);
  void follow(std::uint64_t q, std::uint64_t k);
  void look_up(const Lookup& l);
  void look_up_all();
  bool may_start(std::uint64_t start) const;
  void start(std::uint64_t shift, std::uint64_t q);
  bool active(std::uint64_t shift) const;
  void judge_square(const Run& r);
  void judge_closed(const Run& r, std::uint64_t last_slot);
  bool primitive(std::uint64_t from, std::uint64_t n) const;
  void offer(const Best& b);
  std::uint64_t slot_of(std::uint64_t i) const;

  // A word: the record's hash in its high 48 bits, and how many records
  // were passed over before it since the one kept before it (the low 16,
  // all ones when there were more: see skips_).
  static constexpr unsigned kKeyShift = 16;
  static constexpr std::uint64_t kSkipMask = 0xffff;
  static constexpr std::size_t kChunkWords = 8192;
  static constexpr std::uint64_t kLineEndMark = 0x9e3779b97f4a7c15u;

  std::vector<std::unique_ptr<std::uint64_t[]>> chunks_;
  std::uint64_t kept_ = 0;     // words kept
  std::uint64_t counted_ = 0;  // kept, non-blank records seen (q + 1)
  std::map<std::uint64_t, std::uint64_t> skips_;  // passed over, when large
  std::uint64_t skip_ = 0;  // records passed over since the last counted
  std::uint64_t slot_ = 0;
  std::uint64_t first_deleted_ = 0;
  std::uint64_t before_deleted_ = 0;  // counted records before it
  bool finished_ = false;

  struct Place {
    std::uint64_t slot = 0;
    std::uint64_t begin = 0;
  };
  std::unique_ptr<Place[]> ring_;
  // The low 32 bits of the last kWindow records' keys, by record % kWindow.
  std::uint32_t recent_[kWindow] = {};
  std::unique_ptr<Index> index_;
  std::vector<Run> runs_;
  // The look-ups put off, by record % kAhead; those before looked_up_
  // are done.
  Lookup lookups_[kAhead] = {};
  std::uint64_t looked_up_ = 0;
  std::unique_ptr<Best> best_;
};

}  // namespace journal
