// The journal's stored form of redo data, and journals of other versions.
#include "purge/redo_form.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "purge/checksum.h"
#include "purge/purge.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/purge_run.h"

namespace {

using dbfile::BufferedWriter;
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
  StringSink sink;
  BufferedWriter out(sink, 64);
  purge::SpaceRunEncoder encoder(out);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string part = bytes.substr(at, piece);
    EXPECT_TRUE(encoder.write(part.data(), part.size()).ok());
  }
  EXPECT_TRUE(encoder.finish().ok());
  EXPECT_TRUE(out.flush().ok());
  return sink.text;
}

purge::Decoded decoded(const std::string& form, std::uint64_t length,
                       std::string* bytes, std::size_t block = 100) {
  MemFile from(form);
  StringSink sink;
  BufferedWriter out(sink, 64);
  purge::Decoded d =
      purge::decode_space_runs(from, 0, form.size(), length, out, block);
  if (!out.flush().ok() && d.status.ok()) d.status = out.status();
  *bytes = sink.text;
  return d;
}

std::string random_text(std::mt19937& rng, std::size_t n) {
  std::string s;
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
  std::mt19937 rng(7);
  std::string dense;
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
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{512}, std::size_t{4096},
          std::size_t{4097}, bytes.size() + 1}) {
      const std::string form = stored(bytes, piece);
      EXPECT_LE(form.size(), purge::stored_bound(bytes.size()))
          << what << ", pieces of " << piece;
      std::string back;
      const purge::Decoded d = decoded(form, bytes.size(), &back);
      EXPECT_TRUE(d.status.ok()) << what << ", pieces of " << piece;
      EXPECT_EQ(back, bytes) << what << ", pieces of " << piece;
    }
  }
  // What it is for: slots padded with spaces take a fraction of the room.
  std::string slots;
  for (int i = 0; i < 200; ++i) slots += live("Negroni " + std::to_string(i));
  EXPECT_LT(stored(slots, 4096).size(), slots.size() / 8);
}

TEST(RedoForm, DamageIsReportedNotWritten) {
  const std::string bytes = "abc" + std::string(20, ' ') + "def";
  const std::string form = stored(bytes, 4096);
  std::string last_count_cut = form;
  last_count_cut.pop_back();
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
    const purge::Decoded d = decoded(bad, bytes.size(), &back);
    EXPECT_EQ(d.status.reason(), "the journal's redo data is damaged") << what;
    EXPECT_TRUE(d.reading) << what;
  }
  std::string back;
  EXPECT_FALSE(decoded(form, bytes.size() + 1, &back).status.ok())
      << "shorter than the commit says";

  // A failed read is the journal's, with its own reason.
  MemFile from(form);
  from.fail_at(1, FailMode::kOnce, Op::kRead, EIO);
  StringSink sink;
  BufferedWriter out(sink, 64);
  const purge::Decoded d =
      purge::decode_space_runs(from, 0, form.size(), bytes.size(), out, 100);
  EXPECT_EQ(d.status.code(), EIO);
  EXPECT_TRUE(d.reading);
}

// ---- Journals of other versions -------------------------------------------

// Reads and writes the little-endian words of a journal's blocks.
std::uint64_t word(const std::string& j, std::size_t at) {
  std::uint64_t v = 0;
  for (int b = 7; b >= 0; --b) {
    v = v << 8 |
        static_cast<unsigned char>(j[at + static_cast<std::size_t>(b)]);
  }
  return v;
}
void set_word(std::string& j, std::size_t at, std::uint64_t v) {
  for (std::size_t b = 0; b < 8; ++b) {
    j[at + b] = static_cast<char>(v >> (8 * b));
  }
}
// Seals the first `n` words of the block at `at`, as the journal does.
void seal(std::string& j, std::size_t at, std::size_t n) {
  set_word(j, at + 8 * n,
           purge::Checksum::of(std::string_view(j).substr(at, 8 * n)));
}

TEST(RedoForm, JournalsOfOtherVersions) {
  std::string before = header() + deleted("a");
  std::string after = header();
  for (int i = 0; i < 8; ++i) {
    before += live("kept " + std::to_string(i));
    after += live("kept " + std::to_string(i));
  }
  after += testing_support::blank();
  // A purge cut short after its first commit, of the first of several
  // batches through the journal: the header, the redo data, the commit,
  // then the next batch's redo data, which fails.
  const purge::Tuning small = testing_support::small_tuning();
  MemFs cut;
  cut.put(kDb, before);
  cut.plan().fail_at(4, FailMode::kFromThenOn, Op::kWrite);
  ASSERT_FALSE(testing_support::purge_in(cut, small).status.ok());
  const std::string journal = cut.data("sp.dat-journal");
  ASSERT_EQ(word(journal, 8), 2u);
  constexpr std::size_t kCommit = 1024;  // sequence 1
  ASSERT_EQ(word(journal, kCommit + 16), 1u);

  // The one before stored redo data as it was: still finished, and the
  // batches after it are stored in the same form.
  std::string v1 = journal.substr(0, 4096);
  set_word(v1, 8, 1);
  seal(v1, 0, 7);
  const std::uint64_t from = word(journal, kCommit + 8 * 4);  // before.write
  const std::uint64_t to = word(journal, kCommit + 8 * 8);    // after.write
  const std::string raw = after.substr(from, to - from);
  v1 += raw;
  set_word(v1, kCommit + 8 * 12, raw.size());
  set_word(v1, kCommit + 8 * 13, purge::Checksum::of(raw));
  seal(v1, kCommit, 14);

  // One this program does not know is left alone.
  std::string v3 = journal;
  set_word(v3, 8, 3);
  seal(v3, 0, 7);

  struct Case {
    const char* what;
    std::string journal;
    bool refused;
  };
  for (const Case& c :
       {Case{"version 1", v1, false}, Case{"version 2", journal, false},
        Case{"version 3", v3, true}}) {
    MemFs fs;
    fs.put(kDb, cut.data(kDb), 1);
    fs.put("sp.dat-journal", c.journal);
    const purge::Outcome out = testing_support::purge_in(fs, small);
    if (c.refused) {
      EXPECT_TRUE(out.journal_failed) << c.what;
      EXPECT_EQ(out.status.reason(),
                "a journal of another version of dbpurge; nothing was changed");
      EXPECT_EQ(fs.data(kDb), cut.data(kDb)) << c.what;
      EXPECT_EQ(fs.data("sp.dat-journal"), c.journal) << c.what;
    } else {
      EXPECT_TRUE(out.status.ok()) << c.what;
      EXPECT_EQ(fs.data(kDb), after) << c.what;
      EXPECT_FALSE(fs.exists("sp.dat-journal")) << c.what;
    }
  }
}

}  // namespace
