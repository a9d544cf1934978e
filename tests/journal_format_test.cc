// The journal's format: the stored form of redo data, blocks encoded and
// decoded (a seal, a nonce and a version each refuse what is not this
// journal's), and journals of other versions left alone.
#include "journal/format.h"

#include <gtest/gtest.h>

#include <functional>

#include <random>
#include <string>
#include <vector>

#include "journal/checksum.h"
#include "journal/journal.h"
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
  StringSink sink;
  BufferedWriter out(sink, 64);
  journal::format::SpaceRunEncoder encoder(out);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string part = bytes.substr(at, piece);
    EXPECT_TRUE(encoder.write(part.data(), part.size()).ok());
  }
  EXPECT_TRUE(encoder.finish().ok());
  EXPECT_TRUE(out.flush().ok());
  return sink.text;
}

// The bytes `form` holds, fed to the decoder in pieces of `piece` bytes;
// ok() false for a form that does not hold `length` bytes.
io::Status decoded(const std::string& form, std::uint64_t length,
                   std::string* bytes, std::size_t piece = 100) {
  StringSink sink;
  BufferedWriter out(sink, 64);
  journal::format::SpaceRunDecoder decoder(length, out);
  bool ok = true;
  for (std::size_t at = 0; at < form.size() && ok; at += piece) {
    const std::string part = form.substr(at, piece);
    ok = decoder.feed(part.data(), part.size());
  }
  io::Status st = out.flush();
  *bytes = sink.text;
  if (!ok || !decoder.done()) return io::Status::because("damaged");
  return st;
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
      EXPECT_LE(form.size(), journal::format::stored_bound(bytes.size()))
          << what << ", pieces of " << piece;
      std::string back;
      const io::Status st = decoded(form, bytes.size(), &back);
      EXPECT_TRUE(st.ok()) << what << ", pieces of " << piece;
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
    const io::Status st = decoded(bad, bytes.size(), &back);
    EXPECT_FALSE(st.ok()) << what;
  }
  std::string back;
  EXPECT_FALSE(decoded(form, bytes.size() + 1, &back).ok())
      << "shorter than the commit says";
  EXPECT_TRUE(decoded(form, bytes.size(), &back, 1).ok())
      << "fed a byte at a time";
  EXPECT_EQ(back, bytes);
}

// ---- Journals of other versions -------------------------------------------

namespace fmt = journal::format;

journal::Header a_header() {
  journal::Header h;
  h.nonce = 0x1234;
  h.file_size = 3 * 1024 * 1024;
  h.header_sum = 77;
  h.span_start = 1024;
  h.blocks = fmt::table_blocks(h.span_start, h.file_size);
  h.table_sum = 99;
  h.batch_limit = 1 << 24;
  h.file_name = "sp.dat";
  return h;
}

journal::Commit a_commit() {
  journal::Commit c;
  c.sequence = 5;
  c.before = {2048, 1024, 3, 1};
  c.after = {8192, 4096, 15, 2};
  c.redo = {4096, 300, 0xabc};
  c.span_before = 1;
  c.span_after = 2;
  c.edges = {{1024, 1536, 7}, {4096, 4100, 8}, {4100, 4608, 9}};
  return c;
}

// Each block back as it was encoded; any byte flipped, a block cut short,
// another journal's nonce or another version refused.
TEST(JournalFormat, BlocksRoundTripAndRefuseWhatIsNotThisJournals) {
  const journal::Header h = a_header();
  fmt::Block hb = fmt::encode_header(h);
  journal::Header back;
  ASSERT_EQ(fmt::decode_header(hb.data(), hb.size(), &back),
            fmt::Decoded::kWhole);
  EXPECT_EQ(back, h);
  EXPECT_EQ(fmt::decode_header(hb.data(), 511, &back), fmt::Decoded::kDamaged);
  const fmt::Block other = fmt::encode_header(h, fmt::kVersion - 1);
  EXPECT_EQ(fmt::decode_header(other.data(), other.size(), &back),
            fmt::Decoded::kOtherVersion);

  const journal::Commit c = a_commit();
  const fmt::Block cb = fmt::encode_commit(c, h.nonce);
  journal::Commit got;
  ASSERT_TRUE(fmt::decode_commit(cb.data(), cb.size(), h.nonce, &got));
  EXPECT_EQ(got, c);
  EXPECT_FALSE(fmt::decode_commit(cb.data(), cb.size(), h.nonce + 1, &got))
      << "a commit of another journal";
  EXPECT_FALSE(fmt::decode_commit(cb.data(), 511, h.nonce, &got));

  for (std::size_t at = 0; at < fmt::kBlock; ++at) {
    for (const int bit : {0, 7}) {
      fmt::Block flipped = hb;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      const fmt::Decoded d = fmt::decode_header(flipped.data(), 512, &back);
      // The seal fails, so even a flipped version word is damage, not
      // another dbpurge's journal.
      EXPECT_EQ(d, fmt::Decoded::kDamaged) << at;
      flipped = cb;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
      EXPECT_FALSE(fmt::decode_commit(flipped.data(), 512, h.nonce, &got))
          << at;
    }
  }
}

// Ranges that no purge writes, or that wrap, are damage.
TEST(JournalFormat, CommitsWithRangesNoPurgeLeavesAreRefused) {
  const std::uint64_t nonce = 0x1234;
  struct Case {
    const char* what;
    std::function<void(journal::Commit&)> change;
  };
  const Case cases[] = {
      {"redo data that wraps",
       [](journal::Commit& c) {
         c.redo = {~std::uint64_t{0} - 10, 300, 1};
       }},
      {"writing past its reading",
       [](journal::Commit& c) { c.after.write = c.after.read + 1; }},
      {"an edge longer than a block",
       [](journal::Commit& c) {
         c.edges = {{0, 513, 1}};
       }},
      {"an empty edge",
       [](journal::Commit& c) {
         c.edges = {{9, 9, 1}};
       }},
      {"going back", [](journal::Commit& c) { c.after.read = 1000; }},
  };
  journal::Commit got;
  for (const Case& k : cases) {
    journal::Commit c = a_commit();
    k.change(c);
    const fmt::Block b = fmt::encode_commit(c, nonce);
    EXPECT_FALSE(fmt::decode_commit(b.data(), b.size(), nonce, &got)) << k.what;
  }
}

// A name or suffix the header has no room for is not stored cut short:
// it would name another file.
TEST(JournalFormat, OnlyWhatFitsIsStored) {
  journal::Header h = a_header();
  EXPECT_TRUE(fmt::fits(h));
  h.file_name = std::string(fmt::header::kNameMax + 1, 'n');
  EXPECT_FALSE(fmt::fits(h));
  h = a_header();
  h.backup_suffix = std::string(fmt::header::kBackupMax + 1, 'b');
  EXPECT_FALSE(fmt::fits(h));
}

TEST(JournalFormat, TableBlocksPiecesAndRedoPlacement) {
  const journal::Header h = a_header();
  EXPECT_EQ(h.blocks, 6144u - 2u);  // 3 MiB from block 2 on
  EXPECT_EQ(fmt::table_blocks(1024, 1024), 0u);
  EXPECT_EQ(fmt::table_blocks(1000, 1100), 2u);  // blocks 1 and 2, cut
  // The pieces the cuts make: only of blocks a cut falls inside.
  using E = journal::Edge;
  EXPECT_EQ(fmt::pieces(1000, 4096, {1000, 1024, 2048}),
            (std::vector<E>{{1000, 1024, 0}}));
  EXPECT_EQ(
      fmt::pieces(1000, 4096, {1000, 1100, 1200}),
      (std::vector<E>{
          {1000, 1024, 0}, {1024, 1100, 0}, {1100, 1200, 0}, {1200, 1536, 0}}));
  EXPECT_EQ(fmt::pieces(0, 700, {600}),
            (std::vector<E>{{512, 600, 0}, {600, 700, 0}}));
  const std::uint64_t start = fmt::redo_start(h);
  EXPECT_GE(start, fmt::kTableAt + h.blocks * fmt::kWord);
  // Never over the last commit's redo data, which may still be needed.
  const journal::Redo last{start, 5000, 0};
  const std::uint64_t next = fmt::place_redo(h, last, 6000, 6000);
  EXPECT_GE(next, last.offset + last.length);
  const journal::Redo then{next, 5000, 0};
  EXPECT_EQ(fmt::place_redo(h, then, 6000, 6000), start);
}

// Only this version is read: a journal of any other is left alone with
// the file, since a purge of it may have begun.
TEST(JournalFormat, JournalsOfOtherVersionsAreLeftAlone) {
  std::string before = header() + deleted("a");
  for (int i = 0; i < 8; ++i) before += live("kept " + std::to_string(i));
  const purge::Tuning small = testing_support::small_tuning();
  MemFs cut;
  cut.put(kDb, before);
  // Cut short as it writes the first batch in place, its commit stored:
  // writes of the birth (four), the redo data, the commit, then the file.
  cut.plan().fail_at(7, FailMode::kFromThenOn, Op::kWrite);
  ASSERT_FALSE(testing_support::purge_in(cut, small).status.ok());
  std::string journal = cut.data("sp.dat-journal");
  ASSERT_FALSE(journal.empty());
  journal::Header h;
  ASSERT_EQ(fmt::decode_header(journal.data(), fmt::kBlock, &h),
            fmt::Decoded::kWhole);
  for (const std::uint64_t version : {fmt::kVersion - 1, fmt::kVersion + 1}) {
    const fmt::Block other = fmt::encode_header(h, version);
    std::string j = journal;
    j.replace(0, fmt::kBlock, other.data(), fmt::kBlock);
    MemFs fs;
    fs.put(kDb, cut.data(kDb), 1);
    fs.put("sp.dat-journal", j);
    const purge::Outcome out = testing_support::purge_in(fs, small);
    EXPECT_EQ(out.status.culprit(), io::Culprit::kJournal) << version;
    EXPECT_EQ(out.status.reason(), journal::refusal::kOtherVersion);
    EXPECT_EQ(fs.data(kDb), cut.data(kDb)) << version;
    EXPECT_EQ(fs.data("sp.dat-journal"), j) << version;
  }
}

}  // namespace
