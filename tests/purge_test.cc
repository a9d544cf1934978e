#include "purge/purge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "io/progress.h"
#include "journal/lost_mark.h"
#include "tests/db_builder.h"
#include "tests/model.h"
#include "tests/purge_run.h"
#include "tests/samples.h"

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
      EXPECT_FALSE(fs.exists("sp.dat-journal")) << c.what;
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

// A meter that keeps what it is told.
class Told final : public io::Progress {
 public:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;  // done, total

  // Never going back, never past the total.
  void expect_steady() const {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_LE(seen[i].first, seen[i].second) << i;
      if (i > 0) {
        EXPECT_GE(seen[i].first, seen[i - 1].first) << i;
      }
    }
  }

 private:
  void reached(std::uint64_t done) override {
    seen.emplace_back(done, total());
    due(done + 1);
  }
};

// Forty records, every third deleted, then data past the end of it.
std::string forty_records(std::uint64_t* data_end) {
  std::string bytes = header();
  for (int i = 0; i < 40; ++i) {
    bytes += i % 3 == 1 ? deleted("d" + std::to_string(i))
                        : live("k" + std::to_string(i));
  }
  *data_end = bytes.size();
  return bytes +
         "\x1a"
         "after the end of the data: read once\r\n";
}

// A purge of the file at kDb, with small batches, telling `told`.
purge::Outcome purge_told(MemFs& fs, Told* told) {
  auto file = fs.file(kDb);
  purge::Request request;
  request.progress = told;
  return purge::purge_file(fs, *file, kDb, testing_support::small_tuning(),
                           request);
}

// What the purge tells a meter: the bytes of its first pass over the
// whole file, then of the records it moves, never going back, never past
// the total it gives, which is the two passes' bytes once it knows them.
TEST(Purge, TellsItsProgressInTheBytesOfBothPasses) {
  std::uint64_t data_end = 0;
  const std::string bytes = forty_records(&data_end);
  MemFs fs;
  fs.put(kDb, bytes);
  Told told;
  ASSERT_TRUE(purge_told(fs, &told).status.ok());
  ASSERT_FALSE(told.seen.empty());
  const std::uint64_t size = bytes.size();
  const std::uint64_t first_deleted = 2 * 512;
  told.expect_steady();
  EXPECT_EQ(told.seen.back().second, size + data_end - first_deleted);
  // The move pass is told too, batch by batch.
  EXPECT_GT(told.seen.back().first, size + (data_end - first_deleted) / 2);
}

// Finishing an interrupted purge, the meter is told the proof's read of
// the whole file, then the moves left, after it.
TEST(Purge, TellsTheProofThenTheMovesWhenItFinishesAnInterruptedOne) {
  std::uint64_t data_end = 0;
  const std::string bytes = forty_records(&data_end);
  const std::uint64_t size = bytes.size();
  for (std::uint64_t n = 1;; ++n) {
    MemFs fs;
    fs.put(kDb, bytes);
    fs.plan().fail_at(n, FailMode::kFromThenOn);
    (void)purge_in(fs, testing_support::small_tuning());
    ASSERT_TRUE(fs.plan().failed()) << "no purge left half done";
    if (fs.data(kDb) == bytes || !fs.exists("sp.dat-journal")) continue;
    fs.plan().fail_at(0, FailMode::kNever);
    Told told;
    ASSERT_TRUE(purge_told(fs, &told).status.ok()) << "operation " << n;
    EXPECT_EQ(fs.data(kDb), model::purged(bytes));
    told.expect_steady();
    // The moves are told from the file's size on: what lies below is the
    // proof's.
    EXPECT_TRUE(std::any_of(
        told.seen.begin(), told.seen.end(),
        [size](const auto& s) { return s.first > 0 && s.first < size; }))
        << "the proof's read not told";
    EXPECT_GT(told.seen.back().first, size) << "the moves not told";
    EXPECT_LT(told.seen.back().second, 2 * size);  // known once proven
    return;
  }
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

namespace {

// Whether the whole file, read as dbcheck reads it, shows the mark.
bool shows_the_mark(const std::string& bytes) {
  testing_support::MemFile file(bytes);
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, 1024);
  journal::LostMark mark(file);
  dbfile::Record rec;
  while (reader.read(&rec)) mark.add(rec);
  EXPECT_TRUE(mark.finish().ok());
  const auto& found = mark.found();
  return found && found->signature();
}

// A purge interrupted at each point, its journal then lost: a purge
// afresh would keep records twice, and is refused exactly where the file
// shows the mark (a run of at least four records repeated at once, which
// only an interruption after as many deleted records leaves); --force
// purges it all the same.
TEST(Purge, RefusedExactlyWhereALostJournalLeftItsMark) {
  std::size_t all_refused = 0;
  for (const samples::Sample& sample : samples::all()) {
    if (model::purged(sample.bytes) == sample.bytes) continue;
    std::size_t refused = 0, states = 0;
    for (std::uint64_t n = 1;; ++n) {
      MemFs cut;
      cut.put(kDb, sample.bytes);
      cut.plan().fail_at(n, FailMode::kFromThenOn);
      (void)purge_in(cut, testing_support::small_tuning());
      if (!cut.plan().failed()) break;
      const std::string half = cut.data(kDb);
      if (half == sample.bytes) continue;
      ++states;
      MemFs fs;
      fs.put(kDb, half);  // its journal lost
      const purge::Outcome out = purge_in(fs, testing_support::small_tuning());
      const std::string where =
          std::string(sample.what) + ", operation " + std::to_string(n);
      EXPECT_EQ(!out.status.ok(), shows_the_mark(half)) << where;
      if (!out.status.ok()) {
        ++refused;
        EXPECT_EQ(fs.data(kDb), half) << where;
        EXPECT_NE(out.status.reason().find("see dbcheck sp.dat"),
                  std::string::npos)
            << where << ": " << out.status.reason();
        auto file = fs.file(kDb);
        purge::Request force;
        force.force = true;
        EXPECT_TRUE(purge::purge_file(fs, *file, kDb,
                                      testing_support::small_tuning(), force)
                        .status.ok())
            << where;
        EXPECT_EQ(fs.data(kDb), model::purged(half)) << where;
      }
    }
    all_refused += refused;
    std::printf("%s: %zu half-purged files, %zu refused\n", sample.what, states,
                refused);
  }
  EXPECT_GT(all_refused, 20u);
}

}  // namespace
