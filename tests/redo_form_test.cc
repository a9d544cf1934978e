// The journal's stored form of redo data, and journals of other versions.
#include "purge/redo_form.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbfile/checksum.h"
#include "purge/journal_format.h"
#include "purge/purge.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/purge_run.h"

namespace {

using io::BufferedWriter;
using testing_support::deleted;
using testing_support::FailMode;
using testing_support::header;
using testing_support::kDb;
using testing_support::live;
using testing_support::MemFile;
using testing_support::MemFs;
using testing_support::Op;
using testing_support::StringSink;

// `bytes` stored, handed over in buffers of `piece` bytes.
std::string stored(const std::string& bytes, std::size_t piece) {
  // The encoder takes the bytes in pieces, so a run of spaces may be split over several write()
  // calls and must still be stored as one form. `piece` must not be 0, or the loop would never
  // advance. Empty `bytes` skip the loop, and finish() alone makes the form.
  StringSink sink;
  BufferedWriter out(sink, 64);
  purge::SpaceRunEncoder encoder(out);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string part = bytes.substr(at, piece);
    EXPECT_TRUE(encoder.write(part.data(), part.size()).ok());
  }
  // The order matters: finish() hands the writer what ends the form, then flush() passes on what
  // the writer's 64-byte buffer still holds. Swapped, the end could be missing from `sink.text`.
  EXPECT_TRUE(encoder.finish().ok());
  EXPECT_TRUE(out.flush().ok());
  return sink.text;
}

// `length` is the decoded size the caller claims, separate from `form`, so a test can pass a wrong
// one. `*bytes` receives whatever reached the sink, on failure too.
io::Status decoded(const std::string& form, std::uint64_t length,
                   std::string* bytes, std::size_t block = 100) {
  MemFile from(form);
  StringSink sink;
  BufferedWriter out(sink, 64);
  io::Status st =
      purge::decode_space_runs(from, 0, form.size(), length, out, block);
  st.update(out.flush());
  *bytes = sink.text;
  return st;
}

std::string random_text(std::mt19937& rng, std::size_t n) {
  std::string s;
  // Both draws can be 0, so a pass may add nothing; the loop goes by size, not by passes. The last
  // pass may overshoot, and resize() then only cuts.
  while (s.size() < n) {
    // Runs of spaces of every length around the shortest that counts,
    // and bytes of every value between them.
    s.append(rng() % 40, ' ');
    for (auto k = rng() % 30; k > 0; --k) {
      s += static_cast<char>(rng() % 256);
    }
  }
  s.resize(n);
  return s;
}

TEST(RedoForm, EveryInputComesBackExactlyAndNoLonger) {
  // The fixed seed gives the same random input on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string dense;
  // The characters run from '!' (33) to 'z' (33 + 89 = 122), so no space (32) occurs and nothing
  // can be shortened: the case that presses hardest on stored_bound().
  for (int i = 0; i < 20000; ++i) dense += static_cast<char>('!' + i % 90);
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"empty", ""},
      {"one space", " "},
      {"15 spaces, too few to count", std::string(15, ' ')},
      {"16 spaces", std::string(16, ' ')},
      {"17 spaces", std::string(17, ' ')},
      {"a long run", std::string(100000, ' ')},
      {"no spaces at all", dense},
      {"records", header() + live("a") + deleted("b") + live("c\r\nd")},
      {"random", random_text(rng, 30000)},
      {"a run at the very end", "x" + std::string(40, ' ')},
  };
  for (const auto& [what, bytes] : inputs) {
    // Pieces of 1 and 7 bytes cut through every longer run; bytes.size() + 1 hands everything over
    // in one call and stays above 0 for the empty input.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{4096},
          std::size_t{4097}, bytes.size() + 1}) {
      const std::string form = stored(bytes, piece);
      EXPECT_LE(form.size(), purge::stored_bound(bytes.size()))
          << what << ", pieces of " << piece;
      std::string back;
      const io::Status st = decoded(form, bytes.size(), &back);
      EXPECT_TRUE(st.ok()) << what << ", pieces of " << piece;
      EXPECT_EQ(back, bytes) << what << ", pieces of " << piece;
    }
  }
  // What it is for: slots padded with spaces take a fraction of the room.
  std::string slots;
  // 200 slots of 512 bytes are 102400 bytes, so the form must stay below 12800, or 64 bytes a slot
  // on average.
  for (int i = 0; i < 200; ++i) slots += live("Negroni " + std::to_string(i));
  EXPECT_LT(stored(slots, 4096).size(), slots.size() / 8);
}

TEST(RedoForm, DamageIsReportedNotWritten) {
  // 3 + 20 + 3 = 26 bytes, with a run of spaces long enough to count, so the form holds literals
  // on both sides of a run.
  const std::string bytes = "abc" + std::string(20, ' ') + "def";
  const std::string form = stored(bytes, 4096);
  std::string last_count_cut = form;
  last_count_cut.pop_back();
  // Explicit string lengths keep the NUL bytes, at which a plain literal would end. The counts of
  // 0x7f (127) go past the 26 bytes that the decoder is told to expect.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"cut short in a literal", form.substr(0, 2)},
      {"cut short before its last count", last_count_cut},
      {"more after the end", form + std::string("\x01x\x00", 3)},
      {"a count longer than 64 bits", std::string(11, '\x80')},
      {"a literal past the length", std::string("\x7fxyz", 4)},
      {"spaces past the length", std::string("\x00\x7f", 2)},
  };
  for (const auto& [what, bad] : damaged) {
    std::string back;
    const io::Status st = decoded(bad, bytes.size(), &back);
    EXPECT_EQ(st.reason(), "the journal's redo data is damaged") << what;
    EXPECT_EQ(st.culprit(), io::Culprit::kJournal) << what;
  }
  std::string back;
  // The form is whole but yields 26 bytes where 27 are claimed; a short result must fail even when
  // nothing in the form is malformed.
  EXPECT_FALSE(decoded(form, bytes.size() + 1, &back).ok())
      << "shorter than the commit says";

  // A failed read keeps its own reason.
  MemFile from(form);
  from.fail_at(1, FailMode::kOnce, Op::kRead, EIO);
  StringSink sink;
  BufferedWriter out(sink, 64);
  EXPECT_EQ(
      purge::decode_space_runs(from, 0, form.size(), bytes.size(), out, 100)
          .code(),
      EIO);
}

// ---- Journals of other versions -------------------------------------------

namespace fmt = purge::journal_format;

// Words are stored lowest byte first, so the loop starts at the highest byte and shifts each lower
// one in: bytes 3, 1, 0, ... give 1 * 256 + 3 = 259. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended over the bits already read.
std::uint64_t word(const std::string& j, std::uint64_t block, std::size_t i) {
  std::uint64_t v = 0;
  for (std::size_t b = fmt::kWord; b-- > 0;) {
    v = v << 8 | static_cast<unsigned char>(j[block + fmt::kWord * i + b]);
  }
  return v;
}
// The inverse of word(). It leaves the block's seal stale, so seal() has to follow the last
// change.
void set_word(std::string& j, std::uint64_t block, std::size_t i,
              std::uint64_t v) {
  for (std::size_t b = 0; b < fmt::kWord; ++b) {
    j[block + fmt::kWord * i + b] = static_cast<char>(v >> (8 * b));
  }
}
// Seals the words before `seal` of the block at `block`, as the journal
// does.
void seal(std::string& j, std::uint64_t block, std::size_t seal) {
  // The checksum covers words 0 to `seal` - 1, not the seal word itself, and is computed before
  // that word is overwritten.
  set_word(j, block, seal,
           dbfile::Checksum::of(
               std::string_view(j).substr(block, fmt::kWord * seal)));
}

// Only this version is read: a journal of any other, sealed whole, is
// left alone with the file, since a purge of it may have begun.
TEST(RedoForm, JournalsOfOtherVersions) {
  std::string before = header() + deleted("a");
  std::string after = header();
  for (int i = 0; i < 8; ++i) {
    before += live("kept " + std::to_string(i));
    after += live("kept " + std::to_string(i));
  }
  // The purged file keeps its length: one blank slot at the end makes up for the deleted record,
  // and the eight kept ones move up by one.
  after += testing_support::blank();
  // A purge cut short after its first commit, of the first of several
  // batches through the journal: the header, the redo data, the commit,
  // then the next batch's redo data, which fails.
  const purge::Tuning small = testing_support::small_tuning();
  MemFs cut;
  cut.put(kDb, before);
  // Every write from the fourth on fails, so the purge cannot carry on after the error and the
  // journal stays behind.
  cut.plan().fail_at(4, FailMode::kFromThenOn, Op::kWrite);
  ASSERT_FALSE(testing_support::purge_in(cut, small).status.ok());
  const std::string journal = cut.data("sp.dat-journal");
  ASSERT_EQ(word(journal, fmt::header::kAt, fmt::header::kVersion),
            fmt::kVersion);
  const std::uint64_t first = fmt::commit::kAt + fmt::kBlock;  // sequence 1
  // Shows that a commit really reached the journal; otherwise the cases below would not test a
  // purge that has begun.
  ASSERT_EQ(word(journal, first, fmt::commit::kSequence), 1u);

  struct Case {
    const char* what;
    std::uint64_t version;
    bool refused;
  };
  // The middle case goes through the same rewrite and reseal as the others. Its success shows that
  // the version alone causes the refusals, not the editing.
  for (const Case& c : {Case{"version 2, the one before", 2, true},
                        Case{"this version", fmt::kVersion, false},
                        Case{"version 4", 4, true}}) {
    std::string j = journal;
    set_word(j, fmt::header::kAt, fmt::header::kVersion, c.version);
    // Without a new seal the changed header would no longer match its checksum, and the test would
    // not reach the version check with a whole journal.
    seal(j, fmt::header::kAt, fmt::header::kSeal);
    MemFs fs;
    fs.put(kDb, cut.data(kDb), 1);
    fs.put("sp.dat-journal", j);
    const purge::Outcome out = testing_support::purge_in(fs, small);
    if (c.refused) {
      EXPECT_EQ(out.status.culprit(), io::Culprit::kJournal) << c.what;
      EXPECT_EQ(out.status.reason(),
                "a journal of another version of dbpurge; nothing was changed");
      // The half-purged file and the journal must both stay byte for byte, so that a program that
      // knows the journal's version can still finish from them.
      EXPECT_EQ(fs.data(kDb), cut.data(kDb)) << c.what;
      EXPECT_EQ(fs.data("sp.dat-journal"), j) << c.what;
    } else {
      EXPECT_TRUE(out.status.ok()) << c.what;
      // The same call finishes the interrupted purge: the result equals that of an uninterrupted
      // one, and the journal is gone.
      EXPECT_EQ(fs.data(kDb), after) << c.what;
      EXPECT_FALSE(fs.exists("sp.dat-journal")) << c.what;
    }
  }
}

}  // namespace
