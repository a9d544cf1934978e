#include "dbfile/record_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbfile/scan.h"
#include "tests/mem_file.h"

namespace {

using dbfile::Record;
using dbfile::RecordReader;
using dbfile::RecordWriter;
using testing_support::FailMode;
using testing_support::MemFile;

std::string a(std::size_t n, char c = 'a') { return std::string(n, c); }

struct Got {
  std::string chars;
  std::uint64_t begin, end;
  bool plain;
  bool operator==(const Got&) const = default;
};

std::vector<Got> read_all(MemFile& file, std::size_t block,
                          std::uint64_t* end_position = nullptr) {
  RecordReader reader(file, 0, block);
  std::vector<Got> out;
  Record rec;
  while (reader.read(&rec)) {
    out.push_back({std::string(rec.chars), rec.begin, rec.end, rec.plain});
  }
  EXPECT_TRUE(reader.status().ok());
  if (end_position != nullptr) *end_position = reader.position();
  return out;
}

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<Got> records;
};

std::vector<ReadCase> read_cases() {
  return {
      {"empty file", "", {}},
      {"full slot", a(512), {{a(512), 0, 512, true}}},
      {"CR LF slot", a(510) + "\r\n", {{a(510) + "\n", 0, 512, true}}},
      {"two slots, both forms",
       a(510, 'x') + "\r\n" + a(512, 'y'),
       {{a(510, 'x') + "\n", 0, 512, true}, {a(512, 'y'), 512, 1024, true}}},
      {"split at 512 characters",
       a(600),
       {{a(512), 0, 512, true}, {a(88), 512, 600, true}}},
      {"lone LF ends a record",
       "abc\ndef",
       {{"abc\n", 0, 4, false}, {"def", 4, 7, true}}},
      {"CR LF short record", "abc\r\n", {{"abc\n", 0, 5, true}}},
      {"stray CR dropped", "ab\rc", {{"abc", 0, 4, false}}},
      {"CR not before LF", "a\rb\n", {{"ab\n", 0, 4, false}}},
      {"511 characters then CR LF",
       a(511) + "\r\n",
       {{a(511) + "\n", 0, 513, true}}},
      {"512 characters then CR LF",
       a(512) + "\r\n",
       {{a(512), 0, 512, true}, {"\n", 512, 514, true}}},
      {"CR inside a full slot",
       a(100) + "\r" + a(412),
       {{a(512), 0, 513, false}}},
      {"SUB ends the data",
       "abc\x1a"
       "def",
       {{"abc", 0, 3, true}}},
      {"SUB at a slot start",
       a(512) + "\x1a" + a(512),
       {{a(512), 0, 512, true}}},
      {"SUB inside a slot",
       a(512) + a(20, 'b') + "\x1a" + a(491),
       {{a(512), 0, 512, true}, {a(20, 'b'), 512, 532, true}}},
      {"only CRs", "\r\r\r", {}},
      {"CRs before SUB", a(512) + "\r\r\x1a", {{a(512), 0, 512, true}}},
      {"NUL is a character",
       std::string("a\0b\n", 4),
       {{std::string("a\0b\n", 4), 0, 4, false}}},
  };
}

TEST(RecordReader, ReadRuleAcrossBlockSizesAndShortReads) {
  for (const ReadCase& c : read_cases()) {
    for (std::size_t block : {std::size_t{512}, std::size_t{513},
                              std::size_t{1000}, dbfile::kDefaultBlockSize}) {
      for (std::size_t limit :
           {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
        MemFile file(c.bytes);
        file.limit_reads(limit);
        EXPECT_EQ(read_all(file, block), c.records)
            << c.what << ", block " << block << ", reads of " << limit;
      }
    }
  }
}

TEST(RecordReader, ManySlotsAcrossBlockBoundaries) {
  std::string bytes;
  std::vector<Got> want;
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t at = bytes.size();
    if (i % 3 == 0) {
      bytes += a(510, static_cast<char>('A' + i)) + "\r\n";
      want.push_back(
          {a(510, static_cast<char>('A' + i)) + "\n", at, at + 512, true});
    } else {
      bytes += a(512, static_cast<char>('A' + i));
      want.push_back({a(512, static_cast<char>('A' + i)), at, at + 512, true});
    }
  }
  for (std::size_t block :
       {std::size_t{512}, std::size_t{777}, std::size_t{4096}}) {
    MemFile file(bytes);
    std::uint64_t end = 0;
    EXPECT_EQ(read_all(file, block, &end), want) << "block " << block;
    EXPECT_EQ(end, bytes.size());
  }
}

TEST(RecordReader, ReadErrorEndsTheDataAndIsKept) {
  MemFile file(a(512) + a(512, 'b') + a(512, 'c'));
  file.fail_at(2, FailMode::kOnce);
  RecordReader reader(file, 0, 512);
  Record rec;
  ASSERT_TRUE(reader.read(&rec));
  EXPECT_EQ(rec.chars, a(512));
  EXPECT_FALSE(reader.read(&rec));
  EXPECT_EQ(reader.status().code(), EIO);
  EXPECT_EQ(reader.position(), 512u);
  // The state stays set although the file would read again.
  EXPECT_FALSE(reader.read(&rec));
  // Positioning clears it.
  reader.seek(1024);
  ASSERT_TRUE(reader.read(&rec));
  EXPECT_EQ(rec.chars, a(512, 'c'));
  EXPECT_TRUE(reader.status().ok());
}

TEST(RecordReader, RecordInProgressAtAReadErrorIsNotDelivered) {
  MemFile file("abcdef");
  file.limit_reads(2);
  file.fail_at(3, FailMode::kOnce);  // after "ab" and "cd"
  RecordReader reader(file, 0, 512);
  Record rec;
  EXPECT_FALSE(reader.read(&rec));
  EXPECT_EQ(reader.status().code(), EIO);
  EXPECT_EQ(reader.position(), 0u);
}

TEST(RecordReader, SeekPastTheEndIsEndOfData) {
  MemFile file(a(512));
  RecordReader reader(file, 0, 512);
  reader.seek(5000);
  Record rec;
  EXPECT_FALSE(reader.read(&rec));
  EXPECT_TRUE(reader.status().ok());
}

TEST(RecordWriter, WriteRuleAndRawForms) {
  MemFile file;
  RecordWriter writer(file, 0, 4096);
  writer.write_record("abc\n");
  writer.write_record(a(510) + "\n");
  writer.write_record(a(512, 'b'));
  writer.write_bytes("x\ry\n");
  writer.write_blank(3);
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(file.data(),
            "abc\r\n" + a(510) + "\r\n" + a(512, 'b') + "x\ry\n   ");
  EXPECT_EQ(writer.position(), file.data().size());
  EXPECT_EQ(file.writes(), 1u);  // one block, not one write per record
}

TEST(RecordWriter, WritesOutWholeRecordsOnly) {
  MemFile file(a(4000, '-'));
  RecordWriter writer(file, 100, 1024);
  for (int i = 0; i < 5; ++i)
    writer.write_record(a(510, static_cast<char>('0' + i)) + "\n");
  ASSERT_TRUE(writer.flush().ok());
  // 1024 bytes hold two slots: three writes of 1024, 1024 and 512 bytes.
  EXPECT_EQ(file.writes(), 3u);
  std::string want = a(100, '-');
  for (int i = 0; i < 5; ++i)
    want += a(510, static_cast<char>('0' + i)) + "\r\n";
  want += a(4000 - want.size(), '-');
  EXPECT_EQ(file.data(), want);
}

TEST(RecordWriter, FirstFailedWriteStopsEverything) {
  MemFile file(a(3000, '-'));
  file.fail_at(1, FailMode::kOnce);
  RecordWriter writer(file, 0, 1024);
  writer.write_record(a(512, 'x'));
  writer.write_record(a(512, 'y'));
  EXPECT_TRUE(writer.write_record(a(512, 'z')).code() == EIO);
  EXPECT_EQ(writer.flush().code(), EIO);
  EXPECT_EQ(writer.write_blank(512).code(), EIO);
  EXPECT_EQ(file.data(), a(3000, '-'));
  EXPECT_EQ(file.writes(), 1u);
}

TEST(RecordWriter, BytesLargerThanTheBlock) {
  MemFile file(a(4000, '-'));
  RecordWriter writer(file, 10, 1024);
  writer.write_bytes("abc");
  const std::string big = a(300, 'x') + std::string(2000, '\r') + a(212, 'y');
  ASSERT_TRUE(writer.write_bytes(big).ok());
  writer.write_bytes("def");
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(file.data(),
            a(10, '-') + "abc" + big + "def" + a(4000 - 2528, '-'));
  EXPECT_EQ(writer.position(), 10u + 3 + big.size() + 3);
}

TEST(RecordWriter, CopyFromFile) {
  MemFile file("0123456789abcdef");
  RecordWriter writer(file, 2, 1024);
  ASSERT_TRUE(writer.copy_from_file(10, 4).ok());
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(file.data(), "01abcd6789abcdef");

  file.fail_at(1, FailMode::kOnce, testing_support::Op::kRead);
  EXPECT_EQ(writer.copy_from_file(12, 2).code(), EIO);
  EXPECT_TRUE(writer.status().ok());  // a failed read is not a failed write
  EXPECT_EQ(writer.position(), 6u);
}

TEST(Scan, FindsTheFirstSpecialByteAtEveryOffset) {
  for (char special : {'\r', '\n', '\x1a'}) {
    for (std::size_t at = 0; at < 200; ++at) {
      std::string s(200, 'q');
      s[at] = special;
      if (at + 1 < s.size()) s[at + 1] = '\x01';  // a control byte, not special
      EXPECT_EQ(dbfile::find_special(s.data(), s.size()), at);
    }
  }
  std::string controls;
  for (int c = 0; c < 256; ++c) {
    if (!dbfile::is_special(static_cast<char>(c)))
      controls += static_cast<char>(c);
  }
  EXPECT_EQ(dbfile::find_special(controls.data(), controls.size()),
            controls.size());
}

}  // namespace

namespace {

TEST(RecordReader, HeldBytesSurviveRefillsWhileTheyFit) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) {
    bytes += i % 2 == 0 ? a(512, static_cast<char>('A' + i))
                        : a(510, static_cast<char>('A' + i)) + "\r\n";
  }
  MemFile file(bytes);
  RecordReader reader(file, 0, 2048);  // four slots a block
  Record rec;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(reader.read(&rec));
  ASSERT_TRUE(rec.in_place);
  reader.hold_from(rec.begin);  // slot 2, at 1024
  // Slot 4 needs a new block: slots 2 and 3 are kept in front of it.
  for (int i = 3; i < 5; ++i) ASSERT_TRUE(reader.read(&rec));
  std::string_view held;
  ASSERT_TRUE(reader.held(1024, 2560, &held));
  // Shown in place, a CR LF slot ends in LF LF; the writer restores the CR
  // and writes whole slots only.
  MemFile out(std::string(1536, '-'));
  RecordWriter writer(out, 0, 1024);
  writer.write_slots(held);
  ASSERT_TRUE(writer.flush().ok());
  EXPECT_EQ(out.data(), bytes.substr(1024, 1536));
  EXPECT_EQ(out.writes(), 2u);  // two slots, then one

  // Once keeping them leaves no room to read, they are let go.
  while (reader.read(&rec)) {
  }
  EXPECT_FALSE(reader.held(1024, 1536, &held));
  reader.release();
}

}  // namespace
