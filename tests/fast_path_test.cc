// The shortcuts taken for speed must give exactly what the general code
// gives: the whole-slot scans, the slot counter, the listing's line of a
// record that keeps to the layout, the export row of a plain text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbfile/record_stream.h"
#include "dbfile/scan.h"
#include "list/export.h"
#include "list/listing.h"
#include "list/slot_counter.h"
#include "list/trim.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "text/code_page.h"

namespace {

using testing_support::header;
using testing_support::MemFile;

// Slots that keep to the layout or nearly do, each byte that matters at
// each place that matters.
std::vector<std::string> slots_to_scan() {
  std::vector<std::string> out;
  const std::string full(512, 'a');
  const std::string crlf = std::string(510, 'b') + "\r\n";
  out.push_back(full);
  out.push_back(crlf);
  out.push_back(std::string(512, '\x80'));  // high bytes are plain characters
  for (char c : {'\r', '\n', '\x1a', '\t', '\0', '\x1f'}) {
    for (std::size_t at = 0; at < 512; ++at) {
      std::string s = full;
      s[at] = c;
      out.push_back(s);
      if (at < 510) {
        s = crlf;
        s[at] = c;
        out.push_back(s);
      }
    }
  }
  for (const char* end :
       {"\r\r", "\n\n", "\n\r", "\r\x1a", "\t\n", "\ra", "a\n"}) {
    out.push_back(std::string(510, 'c') + end);
  }
  out.push_back(std::string(509, 'd') + "\r\n\n");
  out.push_back(std::string(509, 'd') +
                "\t\r\n");  // a tab: still a full CR LF slot
  return out;
}

TEST(SlotScan, AgreesWithTheExactTest) {
#if defined(DBFILE_HAVE_AVX2_SCAN)
  const bool avx2 = dbfile::cpu_has_avx2();
#endif
  for (const std::string& s : slots_to_scan()) {
    const std::size_t want = dbfile::slot_form_exact(s.data());
    EXPECT_EQ(dbfile::slot_form(s.data()), want) << testing::PrintToString(s);
#if defined(DBFILE_HAVE_AVX2_SCAN)
    if (avx2) {
      EXPECT_EQ(dbfile::slot_form_avx2(s.data()), want)
          << testing::PrintToString(s);
    }
#endif
  }
  EXPECT_EQ(dbfile::slot_form_exact((std::string(510, 'x') + "\r\n").data()),
            511u);
  EXPECT_EQ(dbfile::slot_form_exact(std::string(512, '\t').data()), 512u);
}

std::string printed(const listing::SlotCounter& c) {
  if (!c.fits()) return std::string(c.digits());
  char buf[8];
  const std::uint64_t w = c.word();
  std::memcpy(buf, &w, sizeof buf);
  return std::string(buf, c.padded_size());
}

TEST(SlotCounter, CountsAcrossEveryCarry) {
  for (std::uint64_t start : {0ull, 7ull, 97ull, 997ull, 9997ull, 99999997ull,
                              999999997ull, 18446744073709551610ull}) {
    listing::SlotCounter c(start);
    for (std::uint64_t step = 1; step <= 5; ++step) {
      const std::uint64_t n = start + step;
      c.next();
      char want[24];
      std::snprintf(want, sizeof want, "%3llu",
                    static_cast<unsigned long long>(n));
      EXPECT_EQ(printed(c), want);
      EXPECT_EQ(c.digits(), std::to_string(n));
    }
  }
}

using testing_support::StringSink;

// A file of `records` over and over, until past slot 1000 (where the
// slot numbers widen); `*count` the slots it holds.
std::string repeated_past_slot_1000(const std::vector<std::string>& records,
                                    std::size_t* count) {
  std::string bytes = header();
  *count = 0;
  while (*count < 1100) {
    for (const std::string& r : records) {
      bytes += r;
      ++*count;
    }
  }
  return bytes;
}

TEST(ListingFile, EveryLineAsTheGeneralFormatGivesIt) {
  // Every combination of flag bytes, in both forms, and records too short
  // to have flags, repeated past slot 1000.
  std::vector<std::string> records;
  const char flags[] = {'y', 'n', ' ', 'Y', '\0'};
  for (char f : {'y', 'x'}) {
    for (char k : flags) {
      for (char d : flags) {
        records.push_back(testing_support::slot("Cocktail", f, k, d));
        records.push_back(testing_support::slot("Twenty-nine characters long!!",
                                                f, k, d,
                                                testing_support::Form::kCrLf));
      }
    }
  }
  records.push_back("short\r\n");
  records.push_back(std::string(29, 'n') + "\n");
  records.push_back(std::string(501, 'm') +
                    "y\r\n");  // 502 characters with the LF
  records.push_back(std::string(502, 'p') +
                    "\r\n");  // 503: just has all three flags
  std::size_t count = 0;
  const std::string bytes = repeated_past_slot_1000(records, &count);

  MemFile file(bytes);
  StringSink listed;
  dbfile::BufferedWriter out(listed, dbfile::kOutputBufferSize, false);
  const listing::Outcome result = listing::list_file(file, out);
  ASSERT_TRUE(result.read.ok());

  MemFile again(bytes);
  dbfile::RecordReader reader(again, dbfile::kHeaderSize);
  StringSink general;
  dbfile::BufferedWriter lines(general, dbfile::kOutputBufferSize, false);
  dbfile::Record rec;
  std::uint64_t slot = 0;
  while (reader.read(&rec)) listing::append_line(lines, ++slot, rec);
  lines.flush();
  EXPECT_EQ(result.slots, slot);
  EXPECT_EQ(slot, count);
  EXPECT_TRUE(listed.text == general.text);
}

TEST(Trim, EveryVectorWidthAgreesWithTheByteLoop) {
  // Every length up to a whole slot and more, the last non-space at every
  // place (or none), spaces and other bytes before it.
  using Trim = std::size_t (*)(const char*, std::size_t);
  std::vector<std::pair<const char*, Trim>> trims = {
      {"sse2", listing::size_without_trailing_spaces_sse2},
      {"chosen", listing::size_without_trailing_spaces}};
#if defined(DBFILE_HAVE_AVX2_SCAN)
  if (dbfile::cpu_has_avx2()) {
    trims.emplace_back("avx2", listing::size_without_trailing_spaces_avx2);
  }
#endif
  for (std::size_t n = 0; n <= 520; ++n) {
    for (std::size_t last = 0; last <= n; ++last) {  // last == n: all spaces
      std::string text(n, ' ');
      for (std::size_t i = 0; i < last; i += 3) text[i] = 'a';
      if (last < n) text[last] = '\t';
      const std::size_t want =
          listing::size_without_trailing_spaces_plain(text.data(), n);
      for (const auto& [what, trim] : trims) {
        ASSERT_EQ(trim(text.data(), n), want)
            << what << " " << n << " " << last;
      }
    }
  }
}

TEST(ExportFile, EveryRowAsTheGeneralCodeGivesIt) {
  // Texts that end at each place around the vector blocks the trim passes
  // over, plain or holding one byte that needs quoting, escaping or
  // converting, in records of every length class; past slot 1000.
  std::vector<std::string> records;
  const char odd[] = {',', '"', '\\', '\t', '\x7f', '\xa4', 'x'};
  const std::size_t lengths[] = {0,  1,  15, 16,  17,  29,  30,  31,  32, 33,
                                 63, 64, 65, 100, 435, 436, 437, 499, 500};
  for (const std::size_t len : lengths) {
    for (const char c : odd) {
      std::string text(len, 'a');
      if (len > 0) text[len / 2] = c;
      if (len > 1) text[0] = ' ';  // a space that stays
      text.resize(500, ' ');
      records.push_back(text + "ny" + (len % 2 ? "n" : "y") + ".........");
      records.push_back(text + "y n.......\r\n");
    }
  }
  records.push_back("short\r\n");
  records.push_back(std::string(501, 'm') + "y\r\n");
  std::size_t count = 0;
  const std::string bytes = repeated_past_slot_1000(records, &count);

  // Each format, and shapes whose delimiter or columns change what is
  // plain or where it goes.
  std::vector<listing::ExportShape> shapes(5);
  shapes[1].format = listing::ExportFormat::kJson;
  shapes[2].format = listing::ExportFormat::kSql;
  shapes[3].delimiter = ';';
  shapes[3].columns = {listing::Column::kDeletion, listing::Column::kText,
                       listing::Column::kSlot};
  shapes[3].records = listing::Records::kKept;
  shapes[4].format = listing::ExportFormat::kSql;
  shapes[4].columns = {listing::Column::kName, listing::Column::kFavourite};
  shapes[4].records = listing::Records::kDeleted;
  shapes[4].table = "a \"b\"";
  for (const listing::ExportShape& shape : shapes) {
    for (const char* encoding : {"cp437", "utf-8"}) {
      auto code_page = text::CodePage::open(encoding);
      ASSERT_NE(code_page, nullptr);
      MemFile file(bytes);
      StringSink exported;
      dbfile::BufferedWriter out(exported, dbfile::kOutputBufferSize, false);
      const listing::Outcome result =
          listing::export_file(file, out, shape, *code_page);
      ASSERT_TRUE(result.read.ok());

      MemFile again(bytes);
      dbfile::RecordReader reader(again, dbfile::kHeaderSize);
      std::string general = listing::export_prologue(shape);
      std::string scratch;
      dbfile::Record rec;
      std::uint64_t slot = 0;
      while (reader.read(&rec)) {
        const listing::Values v = listing::values_of(rec);
        // The trim, done the plain way.
        std::string_view text = rec.chars.substr(0, 500);
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        std::string_view name = rec.chars.substr(0, 30);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        ASSERT_EQ(v.text, text) << slot;
        ASSERT_EQ(v.name, name) << slot;
        ++slot;
        if (listing::takes(shape.records, rec)) {
          listing::append_row(shape, slot, rec, *code_page, &scratch, &general);
        }
      }
      general += listing::export_epilogue(shape);
      EXPECT_EQ(result.slots, count);
      EXPECT_TRUE(exported.text == general)
          << encoding << " " << static_cast<int>(shape.format);
    }
  }
}

}  // namespace
