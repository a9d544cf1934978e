#include "list/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/standard_output.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/model.h"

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
  io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
  text::LineFormatter(n).append(out, as_record(record));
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
      // The longest line: the widest number, a name cut short by its line
      // end one character before the column's end.
      {18446744073709551615ull, std::string(29, 'w') + "\n",
       "\r\n18446744073709551615," + std::string(29, 'w') +
           "\r\n,         ,?     ,?      "},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(c.n, c.record), c.line) << c.n;
}

// The slot number is counted, in a word while it fits: each carry, each
// widening, past the word, for a record with all its flags and one
// without.
TEST(ListingLine, NumberedAcrossEveryCarry) {
  const std::string full = slot("Gimlet", 'n', 'n', 'n');
  for (std::uint64_t start :
       {0ull, 7ull, 97ull, 997ull, 9997ull, 9999997ull, 99999997ull,
        999999997ull, 18446744073709551610ull}) {
    for (const std::string& record : {full, std::string("short\n")}) {
      StringSink sink;
      io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
      text::LineFormatter lines(start + 1);
      std::string want;
      for (std::uint64_t step = 1; step <= 5; ++step) {
        const std::uint64_t n = start + step;
        if (step == 3) {
          lines.skip();  // a slot not shown still counts
          continue;
        }
        lines.append(out, as_record(record));
        char number[24];
        std::snprintf(number, sizeof number, "\r\n%3llu,",
                      static_cast<unsigned long long>(n));
        const std::string line = line_of(n, record);
        EXPECT_EQ(line.substr(0, std::string(number).size()), number);
        want += line;
      }
      out.flush();
      EXPECT_EQ(sink.text, want) << start;
    }
  }
}

// Every combination of flag bytes, in both forms, and records too short
// to have flags, repeated past slot 1000 (where the numbers widen): the
// listing is the plain model's.
TEST(ListingFile, EveryLineAsThePlainModelGivesIt) {
  std::vector<std::string> records;
  const char flags[] = {'y', 'n', ' ', 'Y', '\0', '\n'};
  for (char f : {'y', 'x'}) {
    for (char k : flags) {
      for (char d : flags) {
        records.push_back(slot("Cocktail", f, k, d));
        records.push_back(slot("Twenty-nine characters long!!", f, k, d,
                               testing_support::Form::kCrLf));
      }
    }
  }
  records.push_back("short\r\n");
  records.push_back(std::string(29, 'n') + "\n");
  records.push_back(std::string(30, 'n') + "\n");
  records.push_back(std::string(501, 'm') + "y\r\n");  // 502 with the LF
  records.push_back(std::string(502, 'p') + "\r\n");   // 503: all flags
  std::string bytes = header();
  while (model::slots(bytes).size() < 1100) {
    for (const std::string& r : records) bytes += r;
  }
  bytes += "tail without its flags";

  MemFile file(bytes);
  StringSink listed;
  io::BufferedWriter out(listed, cli::kOutputBufferSize, false);
  const list::Outcome result = list::list_file(file, out);
  ASSERT_TRUE(result.read.ok());
  EXPECT_EQ(result.slots, model::slots(bytes).size());
  EXPECT_TRUE(listed.text == model::listing(bytes));
}

TEST(ListingFile, HeaderPassedOverByPositionAndFlushedInBlocks) {
  // The header's SUB and early LF change nothing: slots start at 512.
  std::string h = "a\nb\x1a";
  h.resize(512, ' ');
  MemFile file(h + slot("A", 'n', 'n', 'n') + slot("B", 'y', ' ', ' '));
  StringSink sink;
  io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
  const list::Outcome r = list::list_file(file, out);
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
  io::BufferedWriter out(sink, cli::kOutputBufferSize, true);
  list::list_file(file, out);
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
  io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
  const list::Outcome r = list::list_file(file, out, 512);
  EXPECT_EQ(r.read.code(), EIO);
  EXPECT_TRUE(r.write.ok());
  EXPECT_EQ(r.slots, 2u);
  EXPECT_EQ(sink.text.size(), 2u * 61);
}

}  // namespace
