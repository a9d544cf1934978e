#include "dbfile/record_stream.h"
#include "os/file_sink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "io/cursor.h"
#include "tests/mem_file.h"
#include "tests/model.h"

namespace {

using dbfile::Record;
using dbfile::RecordReader;
using io::BufferedWriter;
using os::FileSink;
using testing_support::FailMode;
using testing_support::MemFile;

std::string a(std::size_t n, char c = 'a') { return std::string(n, c); }

// A record as its characters (a final LF included) and its extent.
struct Got {
  std::string chars;
  std::uint64_t begin, end;
  bool operator==(const Got&) const = default;
};

Got got(const Record& rec) {
  return {std::string(rec.chars) + (rec.line_end ? "\n" : ""), rec.begin,
          rec.end};
}

std::vector<Got> read_all(MemFile& file, std::size_t block) {
  RecordReader reader(file, 0, block);
  std::vector<Got> out;
  Record rec;
  while (reader.read(&rec)) {
    EXPECT_EQ(rec.chars.find('\n'), std::string_view::npos);
    out.push_back(got(rec));
  }
  EXPECT_TRUE(reader.status().ok());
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
      {"full slot", a(512), {{a(512), 0, 512}}},
      {"CR LF slot", a(510) + "\r\n", {{a(510) + "\n", 0, 512}}},
      {"two slots, both forms",
       a(510, 'x') + "\r\n" + a(512, 'y'),
       {{a(510, 'x') + "\n", 0, 512}, {a(512, 'y'), 512, 1024}}},
      {"split at 512 characters",
       a(600),
       {{a(512), 0, 512}, {a(88), 512, 600}}},
      {"lone LF ends a record", "abc\ndef", {{"abc\n", 0, 4}, {"def", 4, 7}}},
      {"CR LF short record", "abc\r\n", {{"abc\n", 0, 5}}},
      {"stray CR dropped", "ab\rc", {{"abc", 0, 4}}},
      {"CR not before LF", "a\rb\n", {{"ab\n", 0, 4}}},
      {"511 characters then CR LF", a(511) + "\r\n", {{a(511) + "\n", 0, 513}}},
      {"512 characters then CR LF",
       a(512) + "\r\n",
       {{a(512), 0, 512}, {"\n", 512, 514}}},
      {"CR inside a full slot", a(100) + "\r" + a(412), {{a(512), 0, 513}}},
      {"SUB ends the data",
       "abc\x1a"
       "def",
       {{"abc", 0, 3}}},
      {"SUB at a slot start", a(512) + "\x1a" + a(512), {{a(512), 0, 512}}},
      {"SUB inside a slot",
       a(512) + a(20, 'b') + "\x1a" + a(491),
       {{a(512), 0, 512}, {a(20, 'b'), 512, 532}}},
      {"only CRs", "\r\r\r", {}},
      {"CRs before SUB", a(512) + "\r\r\x1a", {{a(512), 0, 512}}},
      {"NUL is a character",
       std::string("a\0b\n", 4),
       {{std::string("a\0b\n", 4), 0, 4}}},
  };
}

TEST(RecordReader, ReadRuleAcrossBlockSizesAndShortReads) {
  for (const ReadCase& c : read_cases()) {
    for (std::size_t block : {std::size_t{512}, std::size_t{513},
                              std::size_t{1000}, os::kDefaultBlockSize}) {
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
      want.push_back({a(510, static_cast<char>('A' + i)) + "\n", at, at + 512});
    } else {
      bytes += a(512, static_cast<char>('A' + i));
      want.push_back({a(512, static_cast<char>('A' + i)), at, at + 512});
    }
  }
  for (std::size_t block :
       {std::size_t{512}, std::size_t{777}, std::size_t{4096}}) {
    MemFile file(bytes);
    EXPECT_EQ(read_all(file, block), want) << "block " << block;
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
  // The state stays set although the file would read again.
  EXPECT_FALSE(reader.read(&rec));
}

TEST(RecordReader, RecordInProgressAtAReadErrorIsNotDelivered) {
  MemFile file("abcdef");
  file.limit_reads(2);
  file.fail_at(3, FailMode::kOnce);  // after "ab" and "cd"
  RecordReader reader(file, 0, 512);
  Record rec;
  EXPECT_FALSE(reader.read(&rec));
  EXPECT_EQ(reader.status().code(), EIO);
}

TEST(RecordReader, FlagsComeFromTheRecordsOwnCharacters) {
  MemFile file("abc\n" + a(502) + "y\r\n" + a(502) + "\r\n");
  RecordReader reader(file, 0, 512);
  Record rec;
  ASSERT_TRUE(reader.read(&rec));
  EXPECT_EQ(rec.at(3), '\n');
  EXPECT_EQ(rec.at(4), dbfile::kAbsent);
  ASSERT_TRUE(reader.read(&rec));
  EXPECT_TRUE(rec.deleted());
  EXPECT_EQ(rec.size(), 504u);
  ASSERT_TRUE(reader.read(&rec));
  EXPECT_EQ(rec.at(dbfile::kDeletionPos), '\n');  // the line end: no flag
  EXPECT_FALSE(rec.deleted());
}

// The purge moves each record as the bytes it came from: from the read
// block, never changed there (a CR LF slot shown in place keeps its CR),
// or from the file when the block no longer holds them.
TEST(RecordStream, MoveRangeGivesTheRecordsBytes) {
  const std::string giant = a(300, 'g') + std::string(3000, '\r') + a(212, 'h');
  const std::string bytes =
      a(510, 'x') + "\r\n" + "ab\rc\n" + giant + a(512, 'z') + "tail";
  for (std::size_t block : {std::size_t{512}, std::size_t{1024}}) {
    for (std::size_t limit : {std::size_t{0}, std::size_t{5}}) {
      MemFile file(bytes);
      file.limit_reads(limit);
      MemFile copy;
      FileSink sink(copy, 0);
      BufferedWriter out(sink, 700);
      RecordReader reader(file, 0, block);
      Record rec;
      while (reader.read(&rec)) {
        ASSERT_TRUE(dbfile::move_range(reader, rec.begin, rec.end, out).ok());
      }
      ASSERT_TRUE(out.flush().ok());
      EXPECT_EQ(copy.data(), bytes) << "block " << block << ", reads " << limit;
    }
  }
}

TEST(BufferedWriter, WriteRuleAndExactBytes) {
  MemFile file(a(20, '-'));
  FileSink sink(file, 2);
  BufferedWriter out(sink, 4096);
  out.put_text("abc\nd\n");
  out.append("x\ry\n");
  out.fill(' ', 3);
  ASSERT_TRUE(out.flush().ok());
  EXPECT_EQ(file.data(), "--abc\r\nd\r\nx\ry\n   " + a(3, '-'));
  EXPECT_EQ(file.writes(), 1u);  // one block, not one write per call
}

TEST(BufferedWriter, MoreThanTheBufferAndCopiesFromAFile) {
  MemFile file(a(6000, '-'));
  FileSink sink(file, 10);
  BufferedWriter out(sink, 1024);
  const std::string big = a(300, 'x') + std::string(2000, '\r') + a(212, 'y');
  out.append(big);
  MemFile source("0123456789" + a(3000, 's'));
  ASSERT_TRUE(os::append_from(out, source, 8, 2002).ok());
  ASSERT_TRUE(out.flush().ok());
  EXPECT_EQ(file.data(), a(10, '-') + big + "89" + a(2000, 's') +
                             a(6000 - 10 - big.size() - 2002, '-'));
}

TEST(BufferedWriter, FirstFailureStopsEverything) {
  MemFile file(a(3000, '-'));
  file.fail_at(1, FailMode::kOnce);
  FileSink sink(file, 0);
  BufferedWriter out(sink, 1024);
  out.append(a(1000, 'x'));
  out.append(a(100, 'y'));  // makes it write out, which fails
  EXPECT_EQ(out.status().code(), EIO);
  out.fill(' ', 512);
  EXPECT_EQ(out.flush().code(), EIO);
  EXPECT_EQ(sink.status().code(), EIO);
  EXPECT_EQ(file.data(), a(3000, '-'));

  // More room asked for than the buffer holds: refused, nothing written
  // past its end (under AddressSanitizer too).
  MemFile small(a(100, '-'));
  FileSink small_sink(small, 0);
  BufferedWriter narrow(small_sink, 64);
  EXPECT_EQ(narrow.reserve(65), nullptr);
  EXPECT_EQ(narrow.flush().code(), EINVAL);
  EXPECT_EQ(small.data(), a(100, '-'));

  MemFile source("abc");  // shorter than asked for: it shrank
  FileSink other(file, 0);
  BufferedWriter copy(other, 1024);
  EXPECT_EQ(os::append_from(copy, source, 0, 10).code(), EIO);
  EXPECT_TRUE(other.status().ok());  // a failed read is not a failed write
}

// Slots that keep to the layout or nearly do: each byte that matters at
// each place that matters, for the whole-slot scan and the byte scan
// after it.
std::vector<std::string> slots_to_scan() {
  std::vector<std::string> out;
  const std::string full(512, 'a');
  const std::string crlf = a(510, 'b') + "\r\n";
  out.push_back(full);
  out.push_back(crlf);
  out.push_back(a(512, '\x80'));  // high bytes are plain characters
  // Every byte but the three special ones: one record of 512.
  std::string others;
  while (others.size() < 512) {
    for (int c = 0; c < 256 && others.size() < 512; ++c) {
      if (c != '\r' && c != '\n' && c != '\x1a') others += static_cast<char>(c);
    }
  }
  out.push_back(others);
  for (char c : {'\r', '\n', '\x1a', '\t', '\0', '\x1f', '\x01'}) {
    for (std::size_t at = 0; at < 512; ++at) {
      std::string s = full;
      s[at] = c;
      // A control byte that is not special just after it: the scans
      // must look past it.
      if (at + 1 < s.size()) s[at + 1] = '\x01';
      out.push_back(s);
      if (at < 510) {
        s = crlf;
        s[at] = c;
        out.push_back(s);
      }
    }
  }
  for (const char* end :
       {"\r\r", "\n\n", "\n\r", "\r\x1a", "\t\n", "\ra", "a\n", "\x1a\n"}) {
    out.push_back(a(510, 'c') + end);
  }
  out.push_back(a(509, 'd') + "\r\n\n");
  out.push_back(a(509, 'd') + "\t\r\n");  // a tab: still a full CR LF slot
  out.push_back(a(300, 'e'));             // a short slot at the end
  return out;
}

std::vector<Got> model_records(const std::string& bytes) {
  std::vector<Got> out;
  for (const model::Record& r : model::records(bytes, 0)) {
    out.push_back({r.chars, r.begin, r.end});
  }
  return out;
}

// A piece written through the cursor over reserved room keeps what was
// written and gives the rest back; in every build, a write past the room
// (append_all()'s pieces all together) is refused at that write, before
// a byte of it is copied, by an exception that the program's top level
// reports.
TEST(BufferedWriter, WrittenThroughTheCursorWithinItsRoom) {
  testing_support::StringSink sink;
  BufferedWriter out(sink, 64);
  io::Cursor piece = out.room(12);
  ASSERT_TRUE(piece);
  piece.append("abc");
  piece.append_over("defghijk", 8, 2);  // eight copied, two kept
  piece.push_back('!');
  piece.append_all(std::string_view("f"), ':', std::string_view(""));
  EXPECT_EQ(piece.left(), 4u);
  out.keep(piece);
  out.append("+");
  EXPECT_TRUE(out.flush().ok());
  EXPECT_EQ(sink.text, "abcde!f:+");

  // Room for 4 of the 8 bytes below; each write wants one more than is
  // left (append_over its whole copy).
  struct Case {
    const char* what;
    void (*write)(io::Cursor&);
    const char* message;
  };
  const Case cases[] = {
      {"append", [](io::Cursor& c) { c.append("12345"); },
       "internal error: a write of 5 bytes into reserved room of 4"},
      {"append after a part",
       [](io::Cursor& c) {
         c.append("12");
         c.append("345");
       },
       "internal error: a write of 3 bytes into reserved room of 2"},
      {"push_back at the end",
       [](io::Cursor& c) {
         c.append("1234");
         c.push_back('5');
       },
       "internal error: a write of 1 bytes into reserved room of 0"},
      {"append_over keeping less than it copies",
       [](io::Cursor& c) { c.append_over("12345678", 8, 1); },
       "internal error: a write of 8 bytes into reserved room of 4"},
      {"append_all, its pieces together",
       [](io::Cursor& c) {
         c.append_all(std::string_view("12"), '3', std::string_view("45"));
       },
       "internal error: a write of 5 bytes into reserved room of 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes(8, '.');
    io::Cursor room(bytes.data(), 4);
    std::string message;
    try {
      c.write(room);
    } catch (const std::logic_error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
    // What came before the refused write, and nothing past the room.
    EXPECT_EQ(bytes.substr(4), "....");
    EXPECT_EQ(bytes.substr(0, 4 - room.left()),
              std::string("1234").substr(0, 4 - room.left()));
  }
}

// Each slot read as the first of a file, then one byte and 700 bytes
// (not a multiple of 512) after a short record, with a full slot after
// it: what the reader delivers is what the plain read rule gives.
TEST(RecordReader, EverySlotFormAsThePlainReadRuleGivesIt) {
  for (const std::string& s : slots_to_scan()) {
    for (const std::string& before :
         {std::string(), std::string("\n"), a(699, 'p') + "\n"}) {
      const std::string bytes = before + s + a(512, 'z');
      for (std::size_t block : {std::size_t{512}, std::size_t{4096}}) {
        MemFile file(bytes);
        ASSERT_EQ(read_all(file, block), model_records(bytes))
            << testing::PrintToString(s) << " after " << before.size()
            << ", block " << block;
      }
    }
  }
}

}  // namespace
