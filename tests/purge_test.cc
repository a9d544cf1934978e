#include "purge/purge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/purge_run.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::FailMode;
using testing_support::Form;
using testing_support::header;
using testing_support::kDb;
using testing_support::live;
using testing_support::MemFs;
using testing_support::Op;
using testing_support::purge_in;
using testing_support::slot;

constexpr const char* kJournal = "sp.dat-journal";

struct PurgeCase {
  const char* what;
  std::string before;
  std::string after;
};

std::vector<PurgeCase> purge_cases() {
  const std::string h = header();
  const std::string tail =
      "\x1a"
      "after the end: never touched\r\n";
  return {
      {"none deleted", h + live("a") + live("b", Form::kCrLf),
       h + live("a") + live("b", Form::kCrLf)},
      {"all deleted", h + deleted("a") + deleted("b", Form::kCrLf),
       h + blank() + blank()},
      {"one in the middle, both forms",
       h + live("a", Form::kCrLf) + deleted("b") + live("c") +
           live("d", Form::kCrLf),
       h + live("a", Form::kCrLf) + live("c") + live("d", Form::kCrLf) +
           blank()},
      {"only lower-case y deletes",
       h + slot("Y", 'n', 'n', 'Y') + slot("n", 'y', 'y', 'n') +
           slot("space", ' ', ' ', ' ') + deleted("gone"),
       h + slot("Y", 'n', 'n', 'Y') + slot("n", 'y', 'y', 'n') +
           slot("space", ' ', ' ', ' ') + blank()},
      {"bytes after a SUB stay", h + deleted("a") + live("b") + tail,
       h + live("b") + blank() + tail},
      {"header only", h, h},
      {"shorter than the header", "short", "short"},
      {"empty file", "", ""},
      // A record too short to have a deletion flag is kept, whatever an
      // earlier, longer record left at that position.
      {"short record after a deleted one", h + deleted("a") + "short\r\n",
       h + "short\r\n" + std::string(512, ' ')},
      // Kept records go back as the bytes they came from, so a stray CR or
      // LF shifts nothing.
      {"stray CR and lone LF kept as they were",
       h + deleted("a") + "x\ry\n" + "lone\n" + live("z"),
       h + "x\ry\n" + "lone\n" + live("z") + blank()},
      {"truncated last record", h + deleted("a") + "trunc",
       h + "trunc" + blank()},
      {"freed span not a multiple of a slot",
       h + deleted("a").insert(100, "\r") + "abc\n",
       h + "abc\n" + blank() + " "},
  };
}

TEST(Purge, ResultOnDisk) {
  for (const PurgeCase& c : purge_cases()) {
    for (const purge::Tuning& t :
         {testing_support::small_tuning(512),
          testing_support::small_tuning(1500), purge::Tuning{}}) {
      MemFs fs;
      fs.put(kDb, c.before);
      EXPECT_TRUE(purge_in(fs, t).status.ok()) << c.what;
      EXPECT_EQ(fs.data(kDb), c.after) << c.what << ", block " << t.block_size;
      EXPECT_FALSE(fs.exists(kJournal)) << c.what;
      // Twice is once.
      purge_in(fs, t);
      EXPECT_EQ(fs.data(kDb), c.after) << c.what << ", second run";
    }
  }
}

TEST(Purge, WritesOnlyFromTheFirstDroppedRecord) {
  const std::string h = header();
  MemFs fs;
  fs.put(kDb, h + live("a") + live("b") + deleted("c") + live("d"));
  auto file = fs.file(kDb);
  const purge::Outcome out = purge::purge_file(fs, *file, kDb);
  EXPECT_EQ(out.records_read, 4u);
  EXPECT_EQ(out.records_dropped, 1u);
  EXPECT_EQ(fs.data(kDb), h + live("a") + live("b") + live("d") + blank());
  EXPECT_EQ(file->bytes_written(), 2u * 512);
}

TEST(Purge, NothingDroppedOnlyTouchesAndMakesNoJournal) {
  MemFs fs;
  fs.put(kDb, header() + live("a"));
  fs.start_log();
  auto file = fs.file(kDb);
  EXPECT_TRUE(purge::purge_file(fs, *file, kDb).status.ok());
  EXPECT_GT(file->touches(), 0u);  // its time changed, as a rewrite would
  EXPECT_TRUE(fs.log().empty());   // nothing written, nothing created

  MemFs header_only;
  header_only.put(kDb, header());
  auto h = header_only.file(kDb);
  purge::purge_file(header_only, *h, kDb);
  EXPECT_EQ(h->writes() + h->touches(), 0u);
}

// A journal is trusted only for a file that holds what it left, whatever
// file that is, and only once its first commit was stored whole.
TEST(Purge, JournalsOfOtherFilesAndTornOnes) {
  const std::string before =
      header() + deleted("a") + live("b") + live("c") + live("d");
  const std::string after =
      header() + live("b") + live("c") + live("d") + blank();
  // A purge cut short just after its first commit.
  MemFs cut;
  cut.put(kDb, before);
  // Writes: the header, the redo data, the commit, then the first in place.
  cut.plan().fail_at(4, FailMode::kFromThenOn, Op::kWrite);
  ASSERT_FALSE(purge_in(cut).status.ok());
  ASSERT_TRUE(cut.exists(kJournal));
  const std::string journal = cut.data(kJournal);
  std::string edited = cut.data(kDb);
  edited[100] = 'X';  // in the header block

  const std::string not_bound =
      "sp.dat does not hold what the interrupted purge left; nothing was "
      "changed";
  const std::string not_a_journal =
      "not a journal of dbpurge; nothing was changed";
  struct Case {
    const char* what;
    std::string file;
    std::string journal;
    std::uint64_t id;     // another id: another file
    std::string refusal;  // empty: not refused
    bool finishing;
  };
  const Case cases[] = {
      {"its own", cut.data(kDb), journal, 1, "", true},
      {"a copy of it", cut.data(kDb), journal, 99, "", true},
      {"its header edited", edited, journal, 1, not_bound, false},
      {"longer", cut.data(kDb) + "more", journal, 1, not_bound, false},
      // What a header's write cut short may leave: nothing began.
      {"header cut short", cut.data(kDb), journal.substr(0, 100), 1, "", false},
      {"header cut within its magic", cut.data(kDb), journal.substr(0, 3), 1,
       "", false},
      {"header never written, zeros", cut.data(kDb), std::string(512, '\0'), 1,
       "", false},
      {"no whole commit", cut.data(kDb), journal.substr(0, 700), 1, "", false},
      {"empty", cut.data(kDb), "", 1, "", false},
      // Anything else at the journal's name is the user's, never removed.
      {"an export at its name", cut.data(kDb), "slot,name\n2,b\n", 1,
       not_a_journal, false},
      {"its magic overwritten", cut.data(kDb), "garbage" + journal.substr(7), 1,
       not_a_journal, false},
  };
  for (const Case& c : cases) {
    MemFs fs;
    fs.put(kDb, c.file, c.id);
    fs.put(kJournal, c.journal);
    auto file = fs.file(kDb);
    bool finishing = false;
    const purge::Outcome out =
        purge::purge_file(fs, *file, kDb, testing_support::small_tuning(),
                          [&finishing] { finishing = true; });
    EXPECT_EQ(finishing, c.finishing) << c.what;
    if (!c.refusal.empty()) {
      EXPECT_EQ(out.status.culprit(), io::Culprit::kJournal) << c.what;
      EXPECT_EQ(out.journal, kJournal);
      EXPECT_EQ(out.status.reason(), c.refusal) << c.what;
      EXPECT_EQ(fs.data(kDb), c.file) << c.what;
      EXPECT_EQ(fs.data(kJournal), c.journal) << c.what;
    } else {
      EXPECT_TRUE(out.status.ok()) << c.what;
      EXPECT_EQ(fs.data(kDb), after) << c.what;
      EXPECT_FALSE(fs.exists(kJournal)) << c.what;
      if (c.finishing) {
        EXPECT_EQ(out.records_dropped, 1u) << c.what;
      }
    }
  }
}

TEST(Purge, AJournalThatCannotBeMadeLeavesTheFileAlone) {
  const std::string before = header() + deleted("a") + live("b");
  for (Op op :
       {Op::kOpen, Op::kWrite, Op::kWriteback, Op::kSync, Op::kSyncDir}) {
    MemFs fs;
    fs.put(kDb, before);
    // The first open looks for a journal; the second makes one.
    fs.plan().fail_at(op == Op::kOpen ? 2 : 1, FailMode::kFromThenOn, op,
                      ENOSPC);
    // Small tuning: every write is handed to the disk at once.
    const purge::Outcome out = purge_in(fs, testing_support::small_tuning());
    EXPECT_EQ(out.status.code(), ENOSPC);
    EXPECT_EQ(out.status.culprit(), io::Culprit::kJournal);
    EXPECT_EQ(fs.data(kDb), before);
    EXPECT_EQ(fs.names(), std::vector<std::string>{kDb});
  }
}

}  // namespace
