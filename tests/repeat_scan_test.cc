// The repeat scan: the mark of a purge interrupted at every point and
// its journal then lost, found as long as it is and where it lies; no
// alarm on random files that keep to the layout, nor on recipes stored
// twice; the point from which it is settled.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbfile/record_stream.h"
#include "journal/repeat_scan.h"
#include "tests/crash_states.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/model.h"
#include "tests/purge_run.h"

namespace {

using journal::Repeat;
using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::kDb;
using testing_support::live;
using testing_support::MemFile;
using testing_support::MemFs;

std::optional<Repeat> scan(const std::string& bytes) {
  MemFile file(bytes);
  dbfile::RecordReader reader(file, 512, 1024);
  journal::RepeatScan repeats;
  dbfile::Record rec;
  while (reader.read(&rec)) repeats.add(rec);
  repeats.finish();
  return repeats.found();
}

// What a purge killed when it had written up to byte `w` leaves, once
// its journal is gone: the purged bytes before w, the old ones from w on.
// A write cut short inside a slot leaves there the start of the record
// it was moving and the rest of the old one. The run repeated: the kept
// records, not blank, that the old bytes still hold whole from w on, up
// to the last record moved whole; the first copy ends at the last record
// before the slot of w that is not blank.
struct Expected {
  std::uint64_t run = 0;
  std::uint64_t first_end_slot = 0;
  std::uint64_t second_begin_slot = 0;
  bool between = false;  // a slot cut short between the copies
};

bool blank_record(const model::Record& r) {
  return r.chars.find_first_not_of(' ') == std::string::npos;
}

Expected expected_repeat(const std::string& before, const std::string& now,
                         std::uint64_t w) {
  const std::vector<model::Record> recs = model::slots(before);
  const std::uint64_t seam = w / 512 * 512;
  std::size_t d = 0;
  while (d < recs.size() && !recs[d].deleted()) ++d;
  // The records moved whole, and the one being moved when the writes
  // stopped, if they stopped inside it.
  std::optional<std::size_t> last_whole;
  bool cut = false;
  std::uint64_t at = d < recs.size() ? recs[d].begin : 0;
  for (std::size_t i = d; i < recs.size() && at < w; ++i) {
    if (recs[i].deleted()) continue;
    at += recs[i].end - recs[i].begin;
    if (at <= w) last_whole = i;
    cut = at > w;
  }
  Expected e;
  if (!last_whole && !cut) return e;
  const std::size_t upto = last_whole ? *last_whole + 1 : 0;
  for (std::size_t i = 0; i < upto; ++i) {
    if (recs[i].begin < seam + (w == seam ? 0 : 512) || recs[i].deleted() ||
        blank_record(recs[i])) {
      continue;
    }
    if (e.run++ == 0) e.second_begin_slot = i + 1;
  }
  const std::vector<model::Record> held = model::slots(now);
  for (std::size_t i = 0; i < held.size() && held[i].begin < seam; ++i) {
    if (!blank_record(held[i])) e.first_end_slot = i + 1;
  }
  // The slot cut short counts as a record between the copies, unless
  // the run is too short to be taken with one, or it reads as deleted or
  // blank (and is left out like them).
  if (w != seam) {
    const model::Record& x = held[seam / 512 - 1];
    e.between = !x.deleted() && !blank_record(x);
    if (e.between && e.run < Repeat::kSignatureRun) e.run = 0;
  }
  return e;
}

// Samples that keep to the layout, with unique names, deleted records
// spread (every third, every tenth, one at the front), and spare slots.
// A purge repeats at most as many records as the deleted ones it has
// passed: with one deleted record, at most one (possible, never a
// signature).
struct PurgeSample {
  const char* what;
  std::string bytes;
  bool signatures;  // some interruption leaves one
};

std::vector<PurgeSample> purge_samples() {
  std::string tenth = header();
  std::string front = header();
  std::string spares = header();
  for (int i = 1; i <= 80; ++i) {
    const std::string name = "Cocktail no. " + std::to_string(i);
    const Form form = i % 3 == 0 ? Form::kCrLf : Form::kFull;
    tenth += i % 10 == 4 ? deleted(name, form) : live(name, form);
    front += i == 2 ? deleted(name) : live(name, form);
    spares += i % 9 == 5 ? deleted(name) : i % 4 == 0 ? blank() : live(name);
  }
  std::string third = header();
  for (int i = 1; i <= 60; ++i) {
    third += i % 3 == 1 ? deleted("Gone no. " + std::to_string(i))
                        : live("Cocktail no. " + std::to_string(i));
  }
  return {{"every tenth deleted", tenth, true},
          {"one deleted at the front", front, false},
          {"spare slots between", spares, true},
          {"every third deleted", third, true}};
}

// Every point at which a purge can be killed, its journal then removed:
// the file holds the repeat the model says, found exactly, a signature
// from kSignatureRun records on.
TEST(RepeatScan, APurgeKilledAtEveryPointAndItsJournalLost) {
  for (const auto& [what, bytes, any_signature] : purge_samples()) {
    // A purge of one batch writes its records and blanks at once, so only
    // the small batches leave states between.
    std::size_t signatures_in_all = 0;
    for (const purge::Tuning& tuning :
         {testing_support::small_tuning(1024), purge::Tuning{}}) {
      MemFs fs;
      fs.put(kDb, bytes);
      fs.start_log();
      ASSERT_TRUE(testing_support::purge_in(fs, tuning).status.ok());
      const std::string purged = model::purged(bytes);
      const crash::States states(fs.start(), fs.log());
      std::size_t signatures = 0;
      std::size_t cut_short = 0;
      for (std::size_t k = 0; k < states.points(); ++k) {
        const crash::States::Killed killed = states.killed(k);
        MemFs after;
        for (const auto& [name, node] : killed.disk) {
          after.put(name, node.data, node.id);
        }
        for (const auto& op : killed.cached) after.replay(op);
        const std::string now = after.data(kDb);
        // How far the purge had written: the purged bytes up to there, the
        // old ones after; inside the first slot that is not the purged one,
        // if that slot is not the old one either (records begin alike: the
        // first byte that differs is not always where the writes stopped).
        std::uint64_t w = 512;
        while (w + 512 <= now.size() &&
               now.compare(w, 512, purged, w, 512) == 0) {
          w += 512;
        }
        if (w < now.size() && now.compare(w, 512, bytes, w, 512) != 0) {
          while (now[w] == purged[w]) ++w;
        }
        ASSERT_EQ(
            now.compare(w, std::string::npos, bytes, w, std::string::npos), 0)
            << what << ", killed after " << k << " operations";
        const Expected want = expected_repeat(bytes, now, w);
        const std::optional<Repeat> got = scan(now);
        const std::string where = std::string(what) + ", killed after " +
                                  std::to_string(k) + " operations";
        if (want.run == 0) {
          EXPECT_FALSE(got) << where << ": a run of " << got->run;
          continue;
        }
        ASSERT_TRUE(got) << where << ": no repeat found";
        EXPECT_EQ(got->run, want.run) << where;
        EXPECT_EQ(got->second_begin_slot, want.second_begin_slot) << where;
        EXPECT_EQ(got->first_end_slot, want.first_end_slot) << where;
        EXPECT_EQ(got->second_begin, 512 * got->second_begin_slot) << where;
        EXPECT_EQ(got->signature(), want.run >= Repeat::kSignatureRun) << where;
        EXPECT_EQ(got->record_between, want.between) << where;
        if (got->signature()) ++signatures;
        if (got->record_between) ++cut_short;
      }
      std::printf(
          "%s, block %zu: %zu points, %zu signatures, %zu with a "
          "slot cut short between\n",
          what, tuning.block_size, states.points(), signatures, cut_short);
      signatures_in_all += signatures;
    }
    EXPECT_EQ(signatures_in_all > 0, any_signature) << what;
  }
}

// A file from a pattern: each letter a recipe of its own (the same
// letter, the same record), 'd' a deleted record, '_' a blank slot, '~'
// the piece of a record a purge may leave at the seam (not 512 bytes).
std::string from_pattern(const std::string& pattern) {
  std::string f = header();
  int n = 0;
  for (const char c : pattern) {
    ++n;
    if (c == 'd') {
      f += deleted("Gone no. " + std::to_string(n));
    } else if (c == '_') {
      f += blank();
    } else if (c == '~') {
      f += "the end of a record\r\n";
    } else {
      f += live(std::string("Recipe ") + c,
                c % 2 == 0 ? Form::kCrLf : Form::kFull);
    }
  }
  return f;
}

struct PatternCase {
  const char* pattern;
  std::uint64_t run;  // 0: nothing found
  bool between = false;
};

// Recipes stored twice are at most possible; runs repeated apart, blank
// slots, and repeats whose seam lies after a deleted record never alarm.
TEST(RepeatScan, RecipesStoredTwiceAndRunsApart) {
  const PatternCase cases[] = {
      {"XAAY", 1},          // a recipe twice in a row: possible
      {"XABCABCY", 3},      // a short list entered twice: possible
      {"AAAAAAAAAA", 1},    // one recipe ten times: a run of one
      {"AABBCCDDEE", 1},    // each recipe entered twice
      {"ABABABAB", 2},      // two recipes taking turns
      {"A_A", 1},           // blank slots are left out
      {"____________", 0},  // runs of blank slots
      {"ABCDEABCDE", 5},    // the mark of a lost journal
      {"ABCDdABCD", 4},     // deleted records in the old copies
      {"ABCDABdCD", 4},
      {"ABCDExABCDE", 5, true},  // the slot a write cut short, between
      {"ABCDE~ABCDE", 5, true},  // a piece of a record, between
      {"ABCxABC", 0},            // taken only for a run that counts
      {"ABCDxyABCD", 0},         // a run repeated apart
      {"dABCDABCD", 0},          // the seam after a deleted record
      {"ABdCDABCD", 0},
      {"ABCDdxAB", 0},
  };
  for (const PatternCase& c : cases) {
    const std::optional<Repeat> got = scan(from_pattern(c.pattern));
    if (c.run == 0) {
      EXPECT_FALSE(got) << c.pattern << ": run " << (got ? got->run : 0);
      continue;
    }
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(got->run, c.run) << c.pattern;
    EXPECT_EQ(got->signature(), c.run >= Repeat::kSignatureRun) << c.pattern;
    EXPECT_EQ(got->record_between, c.between) << c.pattern;
  }
  const std::optional<Repeat> piece = scan(from_pattern("ABCDE~ABCDE"));
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->first_begin_slot, 1u);
  EXPECT_EQ(piece->first_end_slot, 5u);
  EXPECT_EQ(piece->between_slot, 6u);
  EXPECT_EQ(piece->between_begin, 512u * 6);
  EXPECT_EQ(piece->second_begin_slot, 7u);
  EXPECT_EQ(piece->second_begin, 512u * 6 + 21);  // after the piece
  EXPECT_EQ(piece->second_end_slot, 11u);
}

// Runs far longer than the comparison window, at any shift: found through
// the index, whatever record they start at.
TEST(RepeatScan, LongRunsAtEveryShift) {
  for (int run = 60; run <= 200; run += 7) {
    std::string f = header();
    for (int i = 0; i < 150; ++i) f += live("Lead no. " + std::to_string(i));
    for (int copy = 0; copy < 2; ++copy) {
      for (int i = 0; i < run; ++i) f += live("Run no. " + std::to_string(i));
    }
    f += deleted("gone") + live("after");
    const std::optional<Repeat> got = scan(f);
    ASSERT_TRUE(got) << run;
    EXPECT_EQ(got->run, static_cast<std::uint64_t>(run));
    EXPECT_EQ(got->first_begin_slot, 151u) << run;
    EXPECT_EQ(got->second_begin_slot, 151u + static_cast<unsigned>(run)) << run;
  }
}

// Settled once the first deleted record and the records after it that a
// run still needs are read, and only then: a purge reads ahead that far.
TEST(RepeatScan, SettledOnceNoRecordCanChangeTheAnswer) {
  const auto feed = [](journal::RepeatScan& scan, const std::string& bytes) {
    MemFile file(bytes);
    dbfile::RecordReader reader(file, 0);
    dbfile::Record rec;
    while (reader.read(&rec)) scan.add(rec);
  };
  const auto records = [](const char* name, int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += live(name + std::to_string(i));
    return s;
  };
  {
    journal::RepeatScan scan;
    feed(scan, records("A", 0, 300));
    EXPECT_FALSE(scan.settled());  // no deleted record yet
    feed(scan, deleted("gone"));
    EXPECT_EQ(scan.first_deleted_slot(), 301u);
    for (int i = 0; i < 300; ++i) {
      EXPECT_FALSE(scan.settled()) << i;  // the second copy is being read
      feed(scan, live("A" + std::to_string(i)));
    }
    EXPECT_TRUE(scan.settled());
    ASSERT_TRUE(scan.found());
    EXPECT_TRUE(scan.found()->signature());
    EXPECT_EQ(scan.found()->run, 300u);
  }
  {
    journal::RepeatScan scan;
    feed(scan, records("A", 0, 10) + deleted("gone"));
    std::uint64_t more = 0;
    while (!scan.settled()) {
      feed(scan, live("B" + std::to_string(more++)));
      ASSERT_LT(more, 1000u);
    }
    // The last look-ups put off are made with the record after those.
    EXPECT_EQ(more, journal::RepeatScan::kRecordsPast + 1);
    EXPECT_FALSE(scan.found());
  }
}

}  // namespace
