// The slots a list names, and where they lie in a file: its first slot
// as the record stream counts it, what is past the end, how far a reader
// of them reads.
#include "dbfile/slot_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/standard_output.h"
#include "dbfile/slot_pass.h"
#include "list/export.h"
#include "list/listing.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/model.h"

namespace {

using dbfile::SlotSet;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::MemFile;
using testing_support::StringSink;

TEST(SlotSet, ListsAndTheirUnion) {
  struct Case {
    const char* list;
    const char* set;  // as text(), or "" when refused
    std::uint64_t highest_named;
    const char* why;  // the refusal, when refused
  };
  const Case cases[] = {
      {"7", "7", 7, ""},
      {"3-9", "3-9", 9, ""},
      {"100-", "100-", 100, ""},
      {"1,3-9,100-", "1,3-9,100-", 100, ""},
      {"3-3", "3", 3, ""},
      // Unordered, overlapping, touching: the union, in file order.
      {"9-12,3-5,4-10", "3-12", 12, ""},
      {"20,1-3,4-6", "1-6,20", 20, ""},
      {"5,5", "5", 5, ""},
      // A slot inside an open range still must exist.
      {"1-,5", "1-", 5, ""},
      {"20-,5-30", "5-", 30, ""},
      {"18446744073709551614", "18446744073709551614", 18446744073709551614u,
       ""},
      {"0", "", 0, "invalid slots '0' (slots count from 1)"},
      {"0-5", "", 0, "invalid slots '0-5' (slots count from 1)"},
      {"3-0", "", 0, "invalid slots '3-0' (slots count from 1)"},
      {"9-3", "", 0,
       "invalid slots '9-3' (a range runs from its lower slot up)"},
      {"1,9-3", "", 0,
       "invalid slots '9-3' (a range runs from its lower slot up)"},
      {"18446744073709551615", "", 0,
       "invalid slots '18446744073709551615' (a slot number too large)"},
      {"99999999999999999999-", "", 0,
       "invalid slots '99999999999999999999-' (a slot number too large)"},
      {"", "", 0, "invalid slots '' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"1,,2", "", 0,
       "invalid slots '' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"1,", "", 0,
       "invalid slots '' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"-5", "", 0,
       "invalid slots '-5' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"1-2-3", "", 0,
       "invalid slots '1-2-3' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"+5", "", 0,
       "invalid slots '+5' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {" 5", "", 0,
       "invalid slots ' 5' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"5;6", "", 0,
       "invalid slots '5;6' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {"x", "", 0,
       "invalid slots 'x' (a list of N, N-M and N-, as 1,3-9,100-)"},
  };
  for (const Case& c : cases) {
    SlotSet set;
    const std::string why = set.parse(c.list);
    EXPECT_EQ(why, c.why) << c.list;
    if (*c.set == '\0') {
      // Refused: the set is left as it was, every slot, named by none.
      EXPECT_FALSE(set.named()) << c.list;
      EXPECT_TRUE(set.every()) << c.list;
      continue;
    }
    EXPECT_TRUE(set.named()) << c.list;
    EXPECT_EQ(set.text(), c.set) << c.list;
    EXPECT_EQ(set.highest_named(), c.highest_named) << c.list;
  }
}

TEST(SlotSet, CursorTakesTheSlotsOfTheSet) {
  SlotSet set;
  ASSERT_EQ(set.parse("6-,2-3"), "");
  SlotSet::Cursor cursor(set);
  std::string taken;
  for (std::uint64_t n = 1; n <= 8; ++n) taken += cursor.takes(n) ? 'x' : '.';
  EXPECT_EQ(taken, ".xx..xxx");
  EXPECT_FALSE(set.every());
  ASSERT_EQ(set.parse("1-"), "");
  EXPECT_TRUE(set.every());
}

// Files whose records keep to their slots, and files where one does not
// and moves the records after it: a short slot, a stray CR in a deleted
// record (one byte longer), a LF alone (a record 8 bytes long).
std::vector<std::string> files() {
  const std::string h = header();
  std::string cr = deleted("stray CR");
  cr.insert(100, "\r");
  std::vector<std::string> files = {
      h + live("a") + live("b", Form::kCrLf) + deleted("c") + live("d") +
          live("e"),
      h + live("a") + "short\r\n" + live("b") + deleted("c") + live("d"),
      h + cr + live("b") + live("c") + deleted("d") + live("e"),
      h + live("a") + "lone LF\n" + live("b") + deleted("c") +
          live("d").substr(0, 300),
  };
  return files;
}

// The records of `bytes` as the stream reads them, from slot 1.
std::vector<dbfile::Record> records_of(MemFile& file) {
  std::vector<dbfile::Record> records;
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, 512);
  dbfile::Record rec;
  while (reader.read(&rec)) {
    records.push_back(rec);
    records.back().chars = {};  // the block moves on
  }
  return records;
}

TEST(SlotSet, FoundWhereTheStreamReadsTheSlot) {
  for (const std::string& bytes : files()) {
    MemFile whole(bytes);
    const std::vector<dbfile::Record> records = records_of(whole);
    ASSERT_GE(records.size(), 5u);
    for (std::uint64_t first = 1; first <= records.size() + 2; ++first) {
      SlotSet set;
      ASSERT_EQ(set.parse(std::to_string(first) + "-"), "");
      MemFile file(bytes);
      dbfile::SlotsFound found;
      ASSERT_TRUE(dbfile::find_slots(file, set, &found, 1024).ok());
      EXPECT_EQ(found.first, first);
      if (first <= records.size()) {
        EXPECT_FALSE(found.past_end);
        EXPECT_EQ(found.offset,
                  records[static_cast<std::size_t>(first - 1)].begin)
            << first;
        EXPECT_EQ(found.problem(set, "'f'"), "");
      } else {
        EXPECT_TRUE(found.past_end);
        EXPECT_EQ(found.slots, records.size());
        EXPECT_EQ(found.problem(set, "'f'"),
                  "slot " + std::to_string(first) +
                      " is past the end of 'f' (its last slot is " +
                      std::to_string(records.size()) + ")");
      }
    }
  }
  MemFile empty(header());
  SlotSet set;
  ASSERT_EQ(set.parse("1"), "");
  dbfile::SlotsFound found;
  ASSERT_TRUE(dbfile::find_slots(empty, set, &found).ok());
  EXPECT_EQ(found.problem(set, "'f'"),
            "slot 1 is past the end of 'f' (it has no slots)");
}

// The listing of a selection is the full listing's lines of those slots;
// each export's rows too, the records' choice holding as well.
TEST(SlotSet, ListingAndExportsShowTheSlotsOfTheSelection) {
  const char* lists[] = {"1", "3", "2-4", "4-", "1,3,5-", "5-9,2", "1-"};
  const list::Records choices[] = {list::Records::kAll, list::Records::kLive};
  for (const std::string& bytes : files()) {
    for (const char* l : lists) {
      for (const list::Records records : choices) {
        dbfile::Selection slots;
        ASSERT_EQ(slots.set.parse(l), "");
        MemFile file(bytes);
        ASSERT_TRUE(dbfile::find_slots(file, slots.set, &slots.found).ok());
        if (slots.found.past_end) continue;

        // The model: every record read from slot 1, those in the list kept.
        StringSink want_sink;
        io::BufferedWriter want(want_sink, cli::kOutputBufferSize, false);
        text::LineFormatter lines;
        SlotSet::Cursor in_list(slots.set);
        std::uint64_t n = 0;
        dbfile::RecordReader reader(file, dbfile::kHeaderSize);
        dbfile::Record rec;
        while (reader.read(&rec)) {
          if (in_list.takes(++n) && list::takes(records, rec)) {
            lines.append(want, rec);
          } else {
            lines.skip();
          }
        }
        want.flush();

        StringSink got;
        io::BufferedWriter out(got, cli::kOutputBufferSize, false);
        const list::Outcome o =
            list::list_file(file, out, 512, nullptr, records, slots);
        EXPECT_TRUE(o.read.ok());
        EXPECT_EQ(got.text, want_sink.text) << l;

        // JSON Lines: the full export's lines of the slots in the list.
        list::ExportShape shape;
        shape.format = list::ExportFormat::kJson;
        shape.records = records;
        const auto code_page = text::CodePage::open("cp437");
        ASSERT_NE(code_page, nullptr);
        StringSink all_rows;
        io::BufferedWriter all_out(all_rows, cli::kOutputBufferSize, false);
        list::export_file(file, all_out, shape, *code_page);
        std::string want_rows;
        SlotSet::Cursor row_in_list(slots.set);
        std::size_t at = 0;
        while (at < all_rows.text.size()) {
          const std::size_t end = all_rows.text.find('\n', at) + 1;
          const std::string row = all_rows.text.substr(at, end - at);
          const std::uint64_t slot = std::stoull(row.substr(8));
          if (row_in_list.takes(slot)) want_rows += row;
          at = end;
        }
        StringSink rows;
        io::BufferedWriter rows_out(rows, cli::kOutputBufferSize, false);
        list::export_file(file, rows_out, shape, *code_page, 512, slots);
        EXPECT_EQ(rows.text, want_rows) << l;
      }
    }
  }
}

// A selection is read no further than its last slot, and from its first
// slot on once found; the file has many more after it.
TEST(SlotSet, ReadsNoFurtherThanTheLastSlot) {
  std::string bytes = header();
  for (int i = 1; i <= 2000; ++i) bytes += live("r" + std::to_string(i));
  struct Case {
    const char* list;
    std::uint64_t last;
  };
  const Case cases[] = {{"1", 1}, {"5", 5}, {"3-9", 9}, {"2,700", 700}};
  for (const Case& c : cases) {
    dbfile::Selection slots;
    ASSERT_EQ(slots.set.parse(c.list), "");
    MemFile file(bytes);
    ASSERT_TRUE(dbfile::find_slots(file, slots.set, &slots.found).ok());
    EXPECT_EQ(file.read_end(), dbfile::kHeaderSize + c.last * 512) << c.list;
    MemFile again(bytes);
    StringSink got;
    io::BufferedWriter out(got, cli::kOutputBufferSize, false);
    list::list_file(again, out, os::kDefaultBlockSize, nullptr,
                    list::Records::kAll, slots);
    EXPECT_EQ(again.read_end(), dbfile::kHeaderSize + c.last * 512) << c.list;
    // Found, the first slot is where the listing starts to read.
    EXPECT_EQ(again.first_read(), slots.found.offset) << c.list;
    EXPECT_EQ(slots.found.offset,
              dbfile::kHeaderSize + (slots.set.first() - 1) * 512);
  }
}

// Every read failed in turn, reads in pieces too: the failure is told,
// by the look for the slots or by the listing, and what was shown is the
// start of the listing of those slots, nothing else.
TEST(SlotSet, EveryReadFailureTold) {
  using testing_support::FailMode;
  for (const std::string& bytes : files()) {
    for (const char* l : {"2", "3-4", "2,5-"}) {
      for (const std::size_t piece : {std::size_t{0}, std::size_t{7}}) {
        const auto list_them = [&](MemFile& file, std::string* text) {
          dbfile::Selection slots;
          EXPECT_EQ(slots.set.parse(l), "");
          file.limit_reads(piece);
          const io::Status found =
              dbfile::find_slots(file, slots.set, &slots.found, 512);
          if (!found.ok()) return found;
          StringSink sink;
          io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
          const list::Outcome o = list::list_file(file, out, 512, nullptr,
                                                  list::Records::kAll, slots);
          *text = sink.text;
          return o.read;
        };
        MemFile clean_file(bytes);
        std::string clean;
        ASSERT_TRUE(list_them(clean_file, &clean).ok());
        for (const FailMode mode : {FailMode::kOnce, FailMode::kFromThenOn}) {
          for (std::uint64_t n = 1;; ++n) {
            MemFile file(bytes);
            file.fail_at(n, mode, testing_support::Op::kRead);
            std::string text;
            const io::Status st = list_them(file, &text);
            if (!file.failed()) {
              EXPECT_TRUE(st.ok());
              EXPECT_EQ(text, clean) << l;
              break;
            }
            EXPECT_EQ(st.code(), EIO) << l << ", read " << n;
            EXPECT_EQ(clean.compare(0, text.size(), text), 0) << l;
          }
        }
      }
    }
  }
}

}  // namespace
