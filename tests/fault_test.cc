// Every I/O operation of a purge, of a listing and of an export to
// --output made to fail in turn, once and from then on, until a run
// reaches its end with nothing failing.
// After each failed run: a failure is reported and nothing is lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/background_sink.h"
#include "cli/output.h"
#include "list/export.h"
#include "list/listing.h"
#include "purge/purge.h"
#include "tests/db_builder.h"
#include "tests/integrity.h"
#include "tests/mem_file.h"
#include "tests/purge_run.h"
#include "tests/samples.h"

namespace {

using io::Status;
using samples::Sample;
using testing_support::blank;
using testing_support::deleted;
using testing_support::FailMode;
using testing_support::header;
using testing_support::kDb;
using testing_support::live;
using testing_support::MemFile;
using testing_support::MemFs;
using testing_support::purge_in;

struct Setting {
  std::size_t block;  // read and write block
  std::size_t reads;  // longest read (0: any)
};
constexpr Setting kSettings[] = {
    {1024, 0}, {2048, 700}, {os::kDefaultBlockSize, 0}};

// Every operation of a purge (on the file, the journal and the directory)
// made to fail in turn. A failure is reported and leaves the frame of the
// file alone; the next purge, with nothing failing, finishes the job to
// exactly the bytes of an uninterrupted one and leaves no journal.
TEST(FaultLoop, PurgeFinishesExactlyAfterAnyFailure) {
  for (const Sample& sample : samples::all()) {
    const std::string want = model::purged(sample.bytes);
    for (const Setting& s : kSettings) {
      for (FailMode mode : {FailMode::kOnce, FailMode::kFromThenOn}) {
        std::uint64_t n = 1;
        for (;; ++n) {
          MemFs fs;
          fs.put(kDb, sample.bytes);
          fs.shared().read_limit = s.reads;
          fs.plan().fail_at(n, mode);
          const purge::Tuning tuning = testing_support::small_tuning(s.block);
          const purge::Outcome out = purge_in(fs, tuning);
          const std::string where = std::string(sample.what) + ", block " +
                                    std::to_string(s.block) + ", operation " +
                                    std::to_string(n);
          if (!fs.plan().failed()) {
            EXPECT_TRUE(out.status.ok()) << where;
            EXPECT_EQ(fs.data(kDb), want) << where;
            break;
          }
          EXPECT_FALSE(out.status.ok()) << where << ": failure not reported";
          EXPECT_EQ(integrity::check_frame(sample.bytes, fs.data(kDb)), "")
              << where;
          fs.plan().fail_at(0, FailMode::kNever);
          const purge::Outcome again = purge_in(fs, tuning);
          EXPECT_TRUE(again.status.ok())
              << where << ": " << again.status.reason();
          EXPECT_EQ(integrity::check_purged(sample.bytes, fs.data(kDb)), "")
              << where << ", purged again";
          EXPECT_EQ(fs.names(), std::vector<std::string>{kDb}) << where;
        }
        std::printf("purge, %s, block %zu, failing %s: %llu operations tried\n",
                    sample.what, s.block,
                    mode == FailMode::kOnce ? "once" : "from then on",
                    static_cast<unsigned long long>(n - 1));
      }
    }
  }
}

// A record far larger than a block (512 characters and thousands of stray
// CRs) is moved in pieces; a read failing between two of them must not
// leave it split once the next purge is done.
TEST(FaultLoop, ReadErrorInsideARecordLargerThanTheBlock) {
  const std::string before =
      header() + deleted("a") +
      live("giant").insert(100, std::string(3000, '\r')) + live("z") +
      "\x1a"
      "tail";
  std::uint64_t n = 1;
  for (;; ++n) {
    MemFs fs;
    fs.put(kDb, before);
    fs.plan().fail_at(n, FailMode::kOnce, testing_support::Op::kRead);
    const purge::Outcome out = purge_in(fs, testing_support::small_tuning());
    if (!fs.plan().failed()) break;
    EXPECT_FALSE(out.status.ok()) << "read " << n;
    EXPECT_TRUE(purge_in(fs, testing_support::small_tuning()).status.ok());
    EXPECT_EQ(integrity::check_purged(before, fs.data(kDb)), "")
        << "read " << n;
  }
  std::printf("record larger than the block: %llu reads tried\n",
              static_cast<unsigned long long>(n - 1));
}

// Standard output that fails its Nth write, once or from then on.
class FailingSink final : public io::Sink {
 public:
  FailingSink(std::uint64_t nth, FailMode mode) : nth_(nth), mode_(mode) {}
  Status write(const char* buf, std::size_t n) override {
    ++writes_;
    if ((mode_ == FailMode::kOnce && writes_ == nth_) ||
        (mode_ == FailMode::kFromThenOn && writes_ >= nth_)) {
      failed_ = true;
      return Status::from_errno(ENOSPC);
    }
    text.append(buf, n);
    return {};
  }
  bool failed() const { return failed_; }
  std::string text;

 private:
  std::uint64_t nth_;
  FailMode mode_;
  std::uint64_t writes_ = 0;
  bool failed_ = false;
};

struct ListRun {
  bool failure;  // what dblist turns into exit status 255
  bool injected;
  std::string text;
  std::string data;
  std::uint64_t file_writes;
};

// How standard output is written: buffered, a line at a time (a
// terminal), or by a second thread (a pipe or a socket).
struct Output {
  const char* what;
  bool line_buffered;
  bool background;
};
constexpr Output kOutputs[] = {{"buffered", false, false},
                               {"line-buffered", true, false},
                               {"in the background", false, true}};

// Fails the Nth operation of the file (`on_file`) or of standard output.
ListRun run_list(const std::string& bytes, const Setting& s, const Output& o,
                 bool on_file, std::uint64_t nth, FailMode mode) {
  MemFile file(bytes);
  file.limit_reads(s.reads);
  if (on_file) file.fail_at(nth, mode);
  FailingSink sink(on_file ? 0 : nth, on_file ? FailMode::kNever : mode);
  cli::BackgroundSink background(sink);
  io::BufferedWriter out(
      o.background ? static_cast<io::Sink&>(background) : sink, 300,
      o.line_buffered);
  const list::Outcome r = list::list_file(file, out, s.block);
  const Status closed = file.close();
  return {!r.read.ok() || !r.write.ok() || !closed.ok(),
          file.failed() || sink.failed(), sink.text, file.data(),
          file.writes()};
}

TEST(FaultLoop, ListingReportsEveryFailureAndWritesNothing) {
  for (const Sample& sample : samples::all()) {
    const std::string clean = model::listing(sample.bytes);
    for (const Setting& s : kSettings) {
      for (const Output& o : kOutputs) {
        for (bool on_file : {true, false}) {
          for (FailMode mode : {FailMode::kOnce, FailMode::kFromThenOn}) {
            std::uint64_t n = 1;
            for (;; ++n) {
              const ListRun r = run_list(sample.bytes, s, o, on_file, n, mode);
              const std::string where = std::string(sample.what) + ", block " +
                                        std::to_string(s.block) +
                                        (on_file ? ", file" : ", output") +
                                        " operation " + std::to_string(n);
              EXPECT_EQ(r.data, sample.bytes) << where;
              EXPECT_EQ(r.file_writes, 0u) << where;
              if (!r.injected) {
                EXPECT_FALSE(r.failure) << where;
                EXPECT_EQ(r.text, clean) << where;
                break;
              }
              EXPECT_TRUE(r.failure) << where << ": failure not reported";
              // The lines already written stay; nothing else appears.
              EXPECT_EQ(clean.compare(0, r.text.size(), r.text), 0) << where;
            }
            std::printf(
                "listing, %s, block %zu, %s, failing %s %s: %llu operations "
                "tried\n",
                sample.what, s.block, o.what, on_file ? "file" : "output",
                mode == FailMode::kOnce ? "once" : "from then on",
                static_cast<unsigned long long>(n - 1));
          }
        }
      }
    }
  }
}

// An export to --output, every operation on the database, the output, its
// temporary and the directory made to fail in turn (a read of the
// database in its middle too): the failure is reported, and the output is
// what it was or the whole new export, never a part. A temporary stays
// only where removing it was what failed.
TEST(FaultLoop, OutputReplacedWholeOrNotAtAll) {
  const std::string old = "the export before";
  list::ExportShape shape;
  shape.format = list::ExportFormat::kSql;
  auto code_page = text::CodePage::open("cp437");
  ASSERT_NE(code_page, nullptr);
  // One export to out.sql, with the plan set; its status.
  const auto export_to = [&](MemFs& fs, const Setting& s) {
    std::unique_ptr<os::File> db;
    Status st = fs.open(kDb, os::OpenMode::kRead, &db);
    if (!st.ok()) return st;
    cli::Output output("out.sql", fs);
    st = output.open_file(*db, kDb, true);
    list::Outcome result;
    if (st.ok()) {
      result =
          list::export_file(*db, output.writer(), shape, *code_page, s.block);
    }
    st.update(output.close(result.write, result.read.ok()));
    st.update(result.read);
    st.update(db->close());
    return st;
  };
  for (const Sample& sample : samples::all()) {
    for (const Setting& s : kSettings) {
      MemFs clean;
      clean.put(kDb, sample.bytes);
      ASSERT_TRUE(export_to(clean, s).ok());
      const std::string whole = clean.data("out.sql");
      ASSERT_NE(whole.find("COMMIT;"), std::string::npos);
      for (FailMode mode : {FailMode::kOnce, FailMode::kFromThenOn}) {
        std::uint64_t n = 1;
        for (;; ++n) {
          MemFs fs;
          fs.put(kDb, sample.bytes);
          fs.put("out.sql", old);
          fs.shared().read_limit = s.reads;
          fs.plan().fail_at(n, mode);
          const Status st = export_to(fs, s);
          const std::string where = std::string(sample.what) + ", block " +
                                    std::to_string(s.block) + ", operation " +
                                    std::to_string(n);
          EXPECT_EQ(fs.data(kDb), sample.bytes) << where;
          const std::string now = fs.data("out.sql");
          if (!fs.plan().failed()) {
            ASSERT_TRUE(st.ok()) << where << ": " << st.reason();
            EXPECT_EQ(now, whole) << where;
            EXPECT_EQ(fs.names().size(), 2u) << where;
            break;
          }
          // Looking for what an earlier run left is no part of the
          // output: the export goes on without it.
          if (mode == FailMode::kOnce &&
              fs.plan().last_failed() == testing_support::Op::kList) {
            EXPECT_TRUE(st.ok()) << where << ": " << st.reason();
            EXPECT_EQ(now, whole) << where;
            continue;
          }
          EXPECT_FALSE(st.ok()) << where << ": failure not reported";
          // A failed flush of the directory comes after the rename.
          EXPECT_TRUE(now == old || now == whole) << where;
          std::size_t others = 0;
          for (const std::string& name : fs.names()) {
            if (name != kDb && name != "out.sql") ++others;
          }
          EXPECT_LE(others, 1u) << where;
        }
        std::printf(
            "--output, %s, block %zu, failing %s: %llu operations tried\n",
            sample.what, s.block,
            mode == FailMode::kOnce ? "once" : "from then on",
            static_cast<unsigned long long>(n - 1));
      }
    }
  }
}

// The checks themselves must reject what a faulty purge could leave.
TEST(FaultLoop, ChecksCatchLostAndInventedRecords) {
  const std::string h = header();
  const std::string before =
      h + live("a") + deleted("b") + live("c") + live("d");
  struct Case {
    const char* what;
    std::string after;
    bool interrupted_ok;
  };
  const Case cases[] = {
      {"untouched", before, true},
      {"c moved, not yet d", h + live("a") + live("c") + live("c") + live("d"),
       true},
      {"all moved, blank pending",
       h + live("a") + live("c") + live("d") + live("d"), true},
      {"done", h + live("a") + live("c") + live("d") + blank(), true},
      {"half of c written",
       h + live("a") + live("c").substr(0, 200) + deleted("b").substr(200) +
           live("c") + live("d"),
       true},
      {"c lost", h + live("a") + live("d") + live("d") + blank(), false},
      {"order changed", h + live("a") + live("d") + live("c") + blank(), false},
      {"header written", "x" + before.substr(1), false},
      {"length changed", before + " ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(integrity::check_interrupted(before, c.after).empty(),
              c.interrupted_ok)
        << c.what;
  }
  EXPECT_NE(integrity::check_slots(
                before, h + live("a") + live("c") + blank() + blank()),
            "");
  EXPECT_NE(integrity::check_repurged(before, before), "");  // b still there
}

}  // namespace
