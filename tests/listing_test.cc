#include "list/listing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/db_builder.h"
#include "tests/mem_file.h"

namespace {

using testing_support::header;
using testing_support::MemFile;
using testing_support::slot;

using testing_support::StringSink;

// The record whose characters are `chars` (a final LF its line end).
dbfile::Record as_record(const std::string& chars) {
  dbfile::Record rec;
  rec.line_end = !chars.empty() && chars.back() == '\n';
  rec.chars = std::string_view(chars).substr(0, chars.size() - rec.line_end);
  return rec;
}

std::string line_of(std::uint64_t n, const std::string& record) {
  StringSink sink;
  dbfile::BufferedWriter out(sink, dbfile::kOutputBufferSize, false);
  listing::append_line(out, n, as_record(record));
  out.flush();
  return sink.text;
}

TEST(ListingLine, Words) {
  const std::string name30 = "Corpse Reviver No. 2 (classic)";
  struct Case {
    std::uint64_t n;
    std::string record;
    std::string line;
  };
  const Case cases[] = {
      {1, slot(name30 + "XYZ", 'y', 'y', 'y'),
       "\r\n  1," + name30 + ",favourite,system,deleted"},
      {12, slot("Gimlet", 'n', 'n', 'n'),
       "\r\n 12,Gimlet                        ,         ,user  ,live   "},
      {999, std::string(512, ' '),
       "\r\n999," + std::string(30, ' ') + ",         ,spare ,       "},
      {1000, slot("Upper", 'Y', 'Y', 'N'),
       "\r\n1000,Upper                         ,         ,?     ,?      "},
      {32768, "short\n", "\r\n32768,short\r\n,         ,?     ,?      "},
      {7, std::string(501, 'x') + "n",
       "\r\n  7," + std::string(30, 'x') + ",         ,user  ,?      "},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(c.n, c.record), c.line) << c.n;
}

TEST(ListingFile, HeaderPassedOverByPositionAndFlushedInBlocks) {
  // The header's SUB and early LF change nothing: slots start at 512.
  std::string h = "a\nb\x1a";
  h.resize(512, ' ');
  MemFile file(h + slot("A", 'n', 'n', 'n') + slot("B", 'y', ' ', ' '));
  StringSink sink;
  dbfile::BufferedWriter out(sink, dbfile::kOutputBufferSize, false);
  const listing::Outcome r = listing::list_file(file, out);
  EXPECT_TRUE(r.read.ok());
  EXPECT_EQ(r.slots, 2u);
  EXPECT_EQ(sink.text,
            "\r\n  1,A                             ,         ,user  ,live   "
            "\r\n  2,B                             ,favourite,spare ,       ");
  EXPECT_EQ(sink.writes, 1);
}

TEST(ListingFile, TerminalGetsEveryLineAtOnce) {
  MemFile file(header() + slot("A", 'n', 'n', 'n') + slot("B", 'n', 'n', 'n'));
  StringSink sink;
  dbfile::BufferedWriter out(sink, dbfile::kOutputBufferSize, true);
  listing::list_file(file, out);
  EXPECT_EQ(sink.writes, 2);
}

}  // namespace

namespace {

TEST(ListingFile, ReadErrorKeepsTheLinesWritten) {
  std::string bytes = header();
  for (int i = 0; i < 4; ++i)
    bytes += slot("R" + std::to_string(i), 'n', 'n', 'n');
  MemFile file(bytes);
  file.limit_reads(1024);  // header and R0, then R1 and R2, then R3
  file.fail_at(3, testing_support::FailMode::kOnce);
  StringSink sink;
  dbfile::BufferedWriter out(sink, dbfile::kOutputBufferSize, false);
  const listing::Outcome r = listing::list_file(file, out, 512);
  EXPECT_EQ(r.read.code(), EIO);
  EXPECT_TRUE(r.write.ok());
  EXPECT_EQ(r.slots, 2u);
  EXPECT_EQ(sink.text.size(), 2u * 61);
}

}  // namespace
