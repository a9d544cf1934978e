#include "purge/purge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/mem_file.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::FailMode;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::MemFile;
using testing_support::Op;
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
    for (std::size_t block :
         {std::size_t{512}, std::size_t{1500}, dbfile::kDefaultBlockSize}) {
      MemFile file(c.before);
      const purge::Outcome out = purge::purge_file(file, block);
      EXPECT_TRUE(out.status.ok()) << c.what;
      EXPECT_EQ(file.data(), c.after) << c.what << ", block " << block;
      // Twice is once.
      purge::purge_file(file, block);
      EXPECT_EQ(file.data(), c.after) << c.what << ", second run";
    }
  }
}

TEST(Purge, WritesOnlyFromTheFirstDroppedRecord) {
  const std::string h = header();
  MemFile file(h + live("a") + live("b") + deleted("c") + live("d"));
  const purge::Outcome out = purge::purge_file(file);
  EXPECT_EQ(out.records_read, 4u);
  EXPECT_EQ(out.records_dropped, 1u);
  EXPECT_EQ(file.data(), h + live("a") + live("b") + live("d") + blank());
  EXPECT_EQ(file.bytes_written(), 2u * 512);
  EXPECT_EQ(file.syncs(), 1u);
}

TEST(Purge, NothingDroppedOnlyTouches) {
  MemFile file(header() + live("a"));
  const purge::Outcome out = purge::purge_file(file);
  EXPECT_TRUE(out.status.ok());
  EXPECT_EQ(file.writes(), 0u);
  EXPECT_EQ(file.touches(), 1u);
  EXPECT_EQ(file.syncs(), 0u);

  MemFile header_only(header());
  purge::purge_file(header_only);
  EXPECT_EQ(header_only.writes() + header_only.touches(), 0u);
}

TEST(Purge, ReadErrorWritesBackWhatItHasAndBlanksWhatItFreed) {
  const std::string h = header();
  const std::string before =
      h + deleted("a") + live("b") + live("c") + live("d");
  MemFile file(before);
  file.limit_reads(1024);  // header+a, then b+c, then d
  file.fail_at(3, FailMode::kOnce);
  const purge::Outcome out = purge::purge_file(file, 512);
  EXPECT_EQ(out.status.code(), EIO);
  // b moved up over a; its old slot blanked; c and d never read, untouched.
  EXPECT_EQ(file.data(), h + live("b") + blank() + live("c") + live("d"));
}

TEST(Purge, FailedWriteStopsWriting) {
  const std::string h = header();
  const std::string before = h + deleted("a") + live("b") + live("c");
  MemFile file(before);
  file.fail_at(1, FailMode::kFromThenOn, Op::kWrite);
  const purge::Outcome out = purge::purge_file(file);
  EXPECT_EQ(out.status.code(), EIO);
  EXPECT_EQ(file.data(), before);
}

TEST(Purge, FailedSyncIsReported) {
  MemFile file(header() + deleted("a") + live("b"));
  file.fail_at(1, FailMode::kOnce, Op::kSync);
  EXPECT_EQ(purge::purge_file(file).status.code(), EIO);
  EXPECT_EQ(file.syncs(), 1u);
}

}  // namespace
