// The lost journal's mark: the same as a plain search of every seam on
// thousands of random small files (some breaking the layout); the real
// purge killed at every write and flush, and with a write cut inside a
// slot, its journal then removed: the mark is a signature exactly where a
// fresh purge would keep four records or more twice; clean files that
// hold recipes more than once purge exactly, with no signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbfile/record_stream.h"
#include "journal/lost_mark.h"
#include "tests/crash_states.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/model.h"
#include "tests/purge_run.h"

namespace {

using journal::Mark;
using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::kDb;
using testing_support::live;
using testing_support::MemFile;
using testing_support::MemFs;

std::optional<Mark> detect(const std::string& bytes,
                           std::uint64_t ring = journal::LostMark::kRing,
                           std::size_t block = 1024) {
  MemFile file(bytes);
  dbfile::RecordReader reader(file, 512, block);
  journal::LostMark mark(file, ring);
  dbfile::Record rec;
  while (reader.read(&rec)) mark.add(rec);
  EXPECT_TRUE(mark.finish().ok());
  return mark.found();
}

// ---- The search by hand: every seam, every length

bool blank_chars(const std::string& chars) {
  const std::size_t n =
      !chars.empty() && chars.back() == '\n' ? chars.size() - 1 : chars.size();
  return chars.find_first_not_of(' ') >= n;
}

struct Plain {
  std::uint64_t run = 0;
  std::uint64_t seam = 0;    // slot of the first copy's last record
  std::uint64_t second = 0;  // slot of the second copy's first record
  bool torn = false;
  std::uint64_t gap = 0;
};

// The mark as its definition reads (journal/lost_mark.h), by brute force.
Plain by_hand(const std::string& bytes) {
  const std::vector<model::Record> recs = model::slots(bytes);
  std::vector<std::string> z;
  std::vector<std::uint64_t> slot_of;  // z's records' slots
  std::uint64_t before = recs.size();  // kept records before the first deleted
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].deleted()) {
      before = std::min<std::uint64_t>(before, i);
      continue;
    }
    z.push_back(recs[i].chars);
    slot_of.push_back(i + 1);
  }
  const std::uint64_t n = z.size();
  // z from 1.
  const auto at = [&](std::uint64_t k) -> const std::string& {
    return z[static_cast<std::size_t>(k - 1)];  // at most z.size()
  };
  const auto same = [&](std::uint64_t x, std::uint64_t y, std::uint64_t k) {
    for (std::uint64_t d = 0; d < k; ++d) {
      if (at(x + d) != at(y + d)) return false;
    }
    return true;
  };
  // Not all blank, and not a shorter run repeated.
  const auto evidence = [&](std::uint64_t from, std::uint64_t k) {
    for (std::uint64_t p = 1; p < k; ++p) {
      if (k % p == 0 && same(from, from + p, k - p)) return false;
    }
    for (std::uint64_t d = 0; d < k; ++d) {
      if (!blank_chars(at(from + d))) return true;
    }
    return false;
  };
  Plain best;
  const auto offer = [&](std::uint64_t k, std::uint64_t j, std::uint64_t s,
                         bool torn, std::uint64_t gap) {
    if (k > best.run) {
      best = {k, j, slot_of[static_cast<std::size_t>(s - 1)], torn, gap};
    }
  };
  const std::uint64_t pieces = journal::LostMark::kMaxPieces;
  // z[from..to] pieces: none blank, all but the last 512 characters
  // without a LF.
  const auto cut = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t x = from; x <= to; ++x) {
      if (x > n || blank_chars(at(x))) return false;
      if (x < to && (at(x).size() != 512 || at(x).back() == '\n')) {
        return false;
      }
    }
    return true;
  };
  for (std::uint64_t j = 1; j <= before; ++j) {
    for (std::uint64_t k = j; k >= 1; --k) {
      if (j + k <= n && same(j - k + 1, j + 1, k) && evidence(j - k + 1, k)) {
        offer(k, j, j + 1, false, 0);
        break;
      }
    }
    for (std::uint64_t t = 1; t <= pieces; ++t) {
      if (!cut(j + 1, j + t)) continue;
      for (std::uint64_t k = j; k >= 1; --k) {
        if (j + t + k <= n && same(j - k + 1, j + t + 1, k) &&
            evidence(j - k + 1, k)) {
          offer(k, j, j + t + 1, true, 0);
          break;
        }
      }
    }
    // Killed while blanking: blanks up to g (before the first deleted
    // record), t pieces, then the last k records.
    for (std::uint64_t g = j + 1; g <= before && blank_chars(at(g)); ++g) {
      for (std::uint64_t t = 0; t <= pieces; ++t) {
        const std::uint64_t e = g + t;
        if (e >= n || (t > 0 && !cut(g + 1, e))) {
          continue;
        }
        const std::uint64_t k = n - e;
        if (k <= j && same(j - k + 1, e + 1, k) && evidence(j - k + 1, k)) {
          offer(k, j, e + 1, t > 0, g - j);
        }
      }
    }
  }
  return best;
}

// Random small files from a few records, so that runs repeat: recipes in
// both forms, blank slots, deleted ones (one with a stray CR), pieces of
// records and short slots.
std::string random_file(std::mt19937_64& rng) {
  static const std::vector<std::string> kPieces = [] {
    std::vector<std::string> p = {
        live("Recipe A"),
        live("Recipe B"),
        live("Recipe C", Form::kCrLf),
        live("Recipe D"),
        blank(),
        deleted("Gone one"),
        deleted("Gone two", Form::kCrLf),
        "a short slot\r\n",
        "the end of a record\r\n",
    };
    std::string cr = deleted("Gone, a stray CR");
    cr[40] = '\r';
    p.push_back(cr);
    return p;
  }();
  std::string f = header();
  // Each draw below its bound, as a size_t of 32 bits holds it.
  const auto below = [&](std::size_t bound) {
    return static_cast<std::size_t>(rng() % bound);
  };
  const std::size_t n = below(28);
  const std::size_t kinds = 3 + below(4);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t k = below(100);
    // Mostly the first few recipes; deleted records late and rare.
    if (k < 70) {
      k = below(std::min<std::size_t>(kinds, 5));
    } else if (k < 90) {
      k = i > n / 3 ? 5 + below(2) : below(4);
    } else {
      k = 7 + below(3);
    }
    f += kPieces[k];
  }
  return f;
}

// The detector against the search by hand, run and place, on files read
// in every way: the ring large, and so small that old copies are read
// again from the file.
TEST(LostMark, AgreesWithASearchOfEverySeam) {
  std::mt19937_64 rng(20240);
  int marks = 0, signatures = 0, torn = 0, tails = 0;
  for (int t = 0; t < 20000; ++t) {
    const std::string f = random_file(rng);
    const Plain want = by_hand(f);
    const std::optional<Mark> got =
        detect(f, journal::LostMark::kRing, t % 2 == 0 ? 512 : 4096);
    ASSERT_EQ(got.has_value(), want.run > 0)
        << "file " << t << ": " << (got ? got->where() : "none");
    if (!got) continue;
    const std::string what = "file " + std::to_string(t) + ": " + got->where();
    EXPECT_EQ(got->run, want.run) << what;
    EXPECT_EQ(got->first_end_slot, want.seam) << what;
    EXPECT_EQ(got->first_begin_slot, want.seam - want.run + 1) << what;
    EXPECT_EQ(got->second_begin_slot, want.second) << what;
    EXPECT_EQ(got->torn, want.torn) << what;
    EXPECT_EQ(got->blank_between, want.gap) << what;
    ++marks;
    signatures += got->signature() ? 1 : 0;
    torn += got->torn ? 1 : 0;
    tails += got->blank_between > 0 ? 1 : 0;
  }
  std::printf(
      "20000 files: %d marks, %d signatures, %d torn, %d after blanks\n", marks,
      signatures, torn, tails);
  EXPECT_GT(signatures, 100);
  EXPECT_GT(torn, 100);
  EXPECT_GT(tails, 10);
}

// ---- The real purge killed

// How many of the purged file's records a fresh purge of `state` keeps
// twice (the original's records are all different; the purge's blanks
// are not records of it). Read by the record stream, which its own tests
// hold to the model: thousands of states are read here.
std::uint64_t kept_twice(const std::string& state) {
  std::map<std::string, int> times;
  MemFile file(state);
  dbfile::RecordReader reader(file, 512);
  dbfile::Record rec;
  while (reader.read(&rec)) {
    const std::string chars =
        std::string(rec.chars) + (rec.line_end ? "\n" : "");
    if (!rec.deleted() && !blank_chars(chars)) ++times[chars];
  }
  std::uint64_t twice = 0;
  for (const auto& [chars, n] : times) twice += n >= 2 ? 1 : 0;
  return twice;
}

// 1,600 slots, a deleted record every 300th (one with a stray CR, in the
// form whose LF ends it where its slot does) and two near the end (so that
// blanking the tail takes more than one write); some slots short (records
// moved by distances that are not multiples of 512), both forms.
std::string every_300th() {
  std::string f = header();
  for (int i = 1; i <= 1600; ++i) {
    const std::string name = "Cocktail no. " + std::to_string(i);
    const Form form = i % 3 == 0 ? Form::kCrLf : Form::kFull;
    if (i % 300 == 0 || i == 1590 || i == 1596) {
      std::string d = deleted("Gone no. " + std::to_string(i),
                              i == 600 ? Form::kCrLf : form);
      if (i == 600) d[77] = '\r';
      f += d;
    } else if (i % 250 == 7) {
      f += name + " (short)\r\n";
    } else {
      f += live(name, form);
    }
  }
  return f;
}

struct KillCounts {
  std::size_t states = 0;
  std::size_t twice = 0;  // states a fresh purge would keep 4+ twice
  std::size_t torn = 0;   // among them, with a torn seam found
  std::size_t tail = 0;   // among them, killed while blanking
};

// One state the killed purge left, its journal gone: the mark is a
// signature exactly where a fresh purge keeps four or more records twice,
// and then it names as many.
void judge_state(const std::string& state, const std::string& where,
                 KillCounts* counts) {
  const std::uint64_t twice = kept_twice(state);
  const std::optional<Mark> got = detect(state);
  ++counts->states;
  const bool signature = got && got->signature();
  EXPECT_EQ(signature, twice >= Mark::kSignatureRun)
      << where << ": " << twice << " twice, "
      << (got ? got->where() : "no mark");
  if (twice >= 1) {
    const bool same = got && got->run == twice;
    EXPECT_TRUE(same) << where << ": " << twice << " twice, "
                      << (got ? got->where() : "no mark");
    static bool dumped = false;
    if (!same && !dumped && std::getenv("LOST_MARK_DUMP")) {
      dumped = true;
      FILE* out = std::fopen(std::getenv("LOST_MARK_DUMP"), "wb");
      std::fwrite(state.data(), 1, state.size(), out);
      std::fclose(out);
    }
  }
  if (twice >= Mark::kSignatureRun) {
    if (std::getenv("LOST_MARK_SHOW")) {
      std::printf("%s: %s\n", where.c_str(), got ? got->where().c_str() : "-");
    }
    ++counts->twice;
    if (got && got->torn) ++counts->torn;
    if (got && got->blank_between > 0) ++counts->tail;
  }
}

TEST(LostMark, APurgeKilledAtEveryWriteAndFlushItsJournalRemoved) {
  const std::string bytes = every_300th();
  KillCounts all;
  for (const purge::Tuning& tuning : {testing_support::small_tuning(4096),
                                      testing_support::small_tuning(1024)}) {
    MemFs fs;
    fs.put(kDb, bytes);
    fs.start_log();
    ASSERT_TRUE(testing_support::purge_in(fs, tuning).status.ok());
    ASSERT_EQ(fs.data(kDb), model::purged(bytes));
    // Killed after k operations: every write made so far is what the
    // next process reads (the cache holds it), the journal gone.
    KillCounts counts;
    std::string state = bytes;
    const std::vector<testing_support::LoggedOp>& log = fs.log();
    for (std::size_t k = 0; k <= log.size(); ++k) {
      const std::string where = "killed after " + std::to_string(k) + " of " +
                                std::to_string(log.size()) + " operations";
      judge_state(state, where, &counts);
      if (k == log.size()) break;
      const testing_support::LoggedOp& w = log[k];
      if (w.kind != testing_support::LoggedOp::kWrite || w.path != kDb) {
        continue;
      }
      // Killed inside the write: cut 12 bytes before a slot's end, and
      // half way into its first slot.
      const std::size_t at = testing_support::in_memory(w.offset);
      const std::size_t end_of_slot = (at / 512 + 1) * 512;
      // The first wraps round when the write starts in a slot's last 12.
      for (const std::size_t cut : {end_of_slot - 12 - at, std::size_t{256}}) {
        if (cut == 0 || cut >= w.bytes.size()) continue;
        std::string torn = state;
        torn.replace(at, cut, w.bytes, 0, cut);
        judge_state(torn,
                    where + ", the next write cut after " +
                        std::to_string(cut) + " bytes",
                    &counts);
      }
      state.replace(at, w.bytes.size(), w.bytes);
    }
    EXPECT_EQ(state, model::purged(bytes));
    std::printf(
        "block %zu: %zu states, %zu keep four or more twice, %zu of them "
        "torn, %zu killed while blanking\n",
        tuning.block_size, counts.states, counts.twice, counts.torn,
        counts.tail);
    EXPECT_GT(counts.twice, 0u);
    all.torn += counts.torn;
    all.tail += counts.tail;
  }
  EXPECT_GT(all.torn, 0u);
  EXPECT_GT(all.tail, 0u);
}

// ---- Files a purge never touched

// A file from a pattern: each letter a recipe of its own, 'd' a deleted
// record, '_' a blank slot, '~' the piece of a record a purge may leave
// at the seam (not 512 bytes), '0'-'9' each a short slot of its own.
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
    } else if (c >= '0' && c <= '9') {
      f += std::string("short ") + c + "\r\n";
    } else {
      f += live(std::string("Recipe ") + c,
                c % 2 == 0 ? Form::kCrLf : Form::kFull);
    }
  }
  return f;
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct PatternCase {
  std::string pattern;
  std::uint64_t run;  // 0: nothing found
  bool torn = false;
  std::uint64_t gap = 0;
};

TEST(LostMark, Patterns) {
  const std::string spares = repeated("_", 300);
  std::string apart;
  for (char c = 'a'; c <= 'z'; ++c) apart += c == 'd' ? 'D' : c;
  const PatternCase cases[] = {
      {"XAAY", 1},                      // a recipe twice in a row: possible
      {"XABCABCY", 3},                  // a short list entered twice
      {"ABCD" + spares + "ABCDEF", 0},  // spare slots between
      {"ABCD" + apart + "ABCDd", 0},    // far apart
      {"AXAYAZAWAVAUAT", 1, true},      // one recipe many times, not adjacent
      {"AAAAAAAAAA", 1},                // one recipe ten times: a run of one
      {"ABABABABd", 3, true},           // two taking turns: ABA, B, ABA
      {"_A_A", 2},                      // spare slots are records of a run
      {"____________", 0},              // only blank slots
      {"ABCDEABCDE", 5},                // the mark
      {"ABCDdABCD", 4},                 // deleted records in the old copies
      {"ABCDABdCD", 4},
      {"AB1DdAB1D", 4},          // a short slot in the run
      {"ABCDExABCDE", 5, true},  // a slot a write cut short, between
      {"ABCDE~ABCDE", 5, true},  // a piece of a record, between
      {"ABCDE~dABCDE", 5, true},
      {"dABCDABCD", 0},                // the seam after a deleted record
      {"ABdCDABCD", 2, true},          // AB, pieces CD, AB
      {"ABCDE__ABCDEd", 5, false, 2},  // killed while blanking the tail
      {"ABCDE__~BCDEd", 4, true, 2},
      {"ABCDE__ABCDEF", 0},  // ... only where the copy ends it
  };
  for (const PatternCase& c : cases) {
    const std::string f = from_pattern(c.pattern);
    const std::optional<Mark> got = detect(f);
    const std::string what =
        c.pattern.size() > 40 ? c.pattern.substr(0, 40) + "..." : c.pattern;
    EXPECT_EQ(by_hand(f).run, c.run) << what;
    if (c.run == 0) {
      EXPECT_FALSE(got) << what << ": " << got->where();
    } else {
      ASSERT_TRUE(got) << what;
      EXPECT_EQ(got->run, c.run) << what;
      EXPECT_EQ(got->torn, c.torn) << what;
      EXPECT_EQ(got->blank_between, c.gap) << what;
    }
    // Whatever it holds twice, a clean file purges exactly.
    if (c.run < Mark::kSignatureRun) {
      MemFs fs;
      fs.put(kDb, f);
      EXPECT_TRUE(testing_support::purge_in(fs).status.ok()) << what;
      EXPECT_EQ(fs.data(kDb), model::purged(f)) << what;
    }
  }
  const std::optional<Mark> piece = detect(from_pattern("ABCDE~ABCDE"));
  ASSERT_TRUE(piece);
  EXPECT_EQ(piece->first_begin_slot, 1u);
  EXPECT_EQ(piece->first_end_slot, 5u);
  EXPECT_EQ(piece->torn_slot, 6u);
  EXPECT_EQ(piece->torn_begin, 512u * 6);
  EXPECT_EQ(piece->second_begin_slot, 7u);
  EXPECT_EQ(piece->second_begin, 512u * 6 + 21);  // after the piece
  EXPECT_EQ(piece->second_end_slot, 11u);
  EXPECT_EQ(piece->where(), "slots 1-5 are repeated at once in slots 7-11");
  EXPECT_EQ(detect(from_pattern("ABCDE__ABCDEd"))->where(),
            "slots 1-5 are repeated after 2 blank slots in slots 8-12");
}

// Long runs at every shift, with the ring so small that the old copy is
// read again from the file, and records that repeat far apart on their
// own (a placeholder) around them.
TEST(LostMark, LongRunsReadAgainFromTheFile) {
  for (int run = 60; run <= 200; run += 7) {
    std::string f = header();
    for (int i = 0; i < 150; ++i) {
      f += live(i % 10 == 0 ? std::string("Placeholder")
                            : "Lead no. " + std::to_string(i));
    }
    for (int copy = 0; copy < 2; ++copy) {
      for (int i = 0; i < run; ++i) f += live("Run no. " + std::to_string(i));
    }
    f += deleted("gone") + live("after");
    for (const std::uint64_t ring : {std::uint64_t{16}, std::uint64_t{1024}}) {
      const std::optional<Mark> got = detect(f, ring);
      ASSERT_TRUE(got) << run;
      EXPECT_EQ(got->run, static_cast<std::uint64_t>(run)) << ring;
      EXPECT_EQ(got->first_begin_slot, 151u) << run << ", ring " << ring;
      EXPECT_EQ(got->second_begin_slot, 151u + static_cast<unsigned>(run))
          << run << ", ring " << ring;
    }
  }
}

// Settled once twice the records before the first deleted one are read,
// and the pieces that may lie between, and not before: a purge reads that
// far.
TEST(LostMark, SettledOnceNoRecordCanChangeIt) {
  std::string f = header();
  for (int i = 0; i < 300; ++i) f += live("A" + std::to_string(i));
  f += deleted("gone");
  for (int i = 0; i < 300; ++i) f += live("A" + std::to_string(i));
  for (int i = 0; i < 12; ++i) f += live("B" + std::to_string(i));
  MemFile file(f);
  dbfile::RecordReader reader(file, 512);
  journal::LostMark mark(file);
  dbfile::Record rec;
  std::uint64_t records = 0;
  while (!mark.settled() && reader.read(&rec)) {
    mark.add(rec);
    ++records;
  }
  EXPECT_EQ(records, 611u);  // 610 kept: 600, 8 pieces and one more
  EXPECT_EQ(mark.first_deleted_slot(), 301u);
  ASSERT_TRUE(mark.finish().ok());
  ASSERT_TRUE(mark.found());
  EXPECT_EQ(mark.found()->run, 300u);
}

// A read that fails while the mark is confirmed is that failure.
TEST(LostMark, AFailedReadIsReported) {
  const std::string f = from_pattern("ABCDEABCDEd");
  MemFile file(f);
  dbfile::RecordReader reader(file, 512);
  journal::LostMark mark(file);
  dbfile::Record rec;
  while (reader.read(&rec)) mark.add(rec);
  file.fail_at(1, testing_support::FailMode::kFromThenOn,
               testing_support::Op::kRead, EIO);
  EXPECT_EQ(mark.finish().code(), EIO);
  EXPECT_FALSE(mark.found());
}

}  // namespace
