// The export rows and terminal names: invariants over random records, in
// and out of the layout (never a torn line, never a control byte); the
// shapes the library refuses, and every shape it takes within its row's
// bound; the rows made in place the same as the rows converted; the trim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/standard_output.h"
#include "list/export.h"
#include "list/trim.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "text/code_page.h"
#include "text/terminal.h"

namespace {

// True when `s` is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF); counts its code points.
bool utf8_code_points(const std::string& s, std::size_t* count) {
  *count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = [&](std::size_t k) {
      return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
    };
    std::uint32_t cp = b(0);
    std::size_t n = 1;
    if (cp >= 0x80) {
      if (cp < 0xC0) return false;  // a continuation byte first
      n = cp >= 0xF0 ? 4 : cp >= 0xE0 ? 3 : 2;
      cp &= 0x7Fu >> n;
      for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b(k) & 0x3F);
      }
      const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (b(0) > 0xF7 || cp < least[n] || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    }
    i += n;
    ++*count;
  }
  return true;
}

// A record as the reader can deliver one: up to 512 characters of any
// byte but CR and SUB, a LF only as the last.
std::string random_record(std::mt19937& rng) {
  std::uniform_int_distribution<int> len(0, 512);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> kind(0, 3);
  std::string r(static_cast<std::size_t>(len(rng)), ' ');
  for (char& c : r) {
    int b = kind(rng) == 0 ? ' ' : byte(rng);
    if (b == '\r' || b == '\n' || b == 0x1A) b = ' ';
    c = static_cast<char>(b);
  }
  if (!r.empty() && kind(rng) == 0) r.back() = '\n';
  return r;
}

// The record the reader delivers for those characters.
dbfile::Record record_of(const std::string& chars) {
  dbfile::Record rec;
  rec.line_end = !chars.empty() && chars.back() == '\n';
  rec.chars = std::string_view(chars).substr(0, chars.size() - rec.line_end);
  return rec;
}

// The row of slot 7 holding `record`.
std::string row_of(const list::ExportShape& shape, const dbfile::Record& record,
                   text::CodePage& code_page) {
  testing_support::StringSink sink;
  io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
  list::RowFormatter(shape, code_page, 7).append(out, record);
  out.flush();
  return sink.text;
}

TEST(ExportLine, NeverTornAndNoControlBytes) {
  std::mt19937 rng(20261222);
  list::ExportShape json_shape;
  json_shape.format = list::ExportFormat::kJson;
  list::ExportShape csv_shape;
  list::ExportShape semicolon_shape;
  semicolon_shape.delimiter = ';';
  semicolon_shape.columns = {list::Column::kText, list::Column::kSlot};
  list::ExportShape sql_shape;
  sql_shape.format = list::ExportFormat::kSql;
  for (const char* encoding : {"cp437", "latin1", "utf-8", "cp1258"}) {
    auto code_page = text::CodePage::open(encoding);
    ASSERT_NE(code_page, nullptr) << encoding;
    for (int i = 0; i < 2000; ++i) {
      const std::string record = random_record(rng);
      const std::string json =
          row_of(json_shape, record_of(record), *code_page);
      std::size_t points = 0;
      ASSERT_TRUE(utf8_code_points(json, &points)) << encoding << " " << i;
      // JSON: one line, every control character escaped.
      ASSERT_EQ(json.back(), '\n');
      for (std::size_t k = 0; k + 1 < json.size(); ++k) {
        const auto c = static_cast<unsigned char>(json[k]);
        ASSERT_TRUE(c >= 0x20 && c != 0x7F) << encoding << " " << i;
      }
      // csv and sql: the row ends outside any quotes, in one LF; sql
      // holds no NUL.
      for (const auto& [shape, quote] :
           {std::pair{&csv_shape, '"'}, std::pair{&semicolon_shape, '"'},
            std::pair{&sql_shape, '\''}}) {
        const std::string row = row_of(*shape, record_of(record), *code_page);
        ASSERT_TRUE(utf8_code_points(row, &points)) << encoding << " " << i;
        ASSERT_EQ(row.back(), '\n');
        std::size_t quotes = 0;
        for (const char c : row) quotes += c == quote ? 1 : 0;
        ASSERT_EQ(quotes % 2, 0u) << encoding << " " << i;
        if (shape == &sql_shape) {
          ASSERT_EQ(row.find('\0'), std::string::npos) << encoding << " " << i;
        }
      }
    }
  }
}

// The shapes the library refuses whoever calls it, not only the command
// line: a column given four times once made a plain row run past the room
// reserved for it (a heap overflow under AddressSanitizer).
TEST(ExportShape, RefusedByTheLibrary) {
  using list::Column;
  struct Case {
    const char* what;
    list::ExportShape shape;
    std::string problem;
  };
  const auto shaped = [](auto change) {
    list::ExportShape shape;
    change(shape);
    return shape;
  };
  const Case cases[] = {
      {"a column four times", shaped([](list::ExportShape& s) {
         s.format = list::ExportFormat::kSql;
         s.columns = {Column::kText, Column::kText, Column::kText,
                      Column::kText};
       }),
       "column 'text' named twice"},
      {"a column twice, apart", shaped([](list::ExportShape& s) {
         s.columns = {Column::kSlot, Column::kName, Column::kSlot};
       }),
       "column 'slot' named twice"},
      {"no column", shaped([](list::ExportShape& s) { s.columns.clear(); }),
       "no column"},
      {"a letter as delimiter",
       shaped([](list::ExportShape& s) { s.delimiter = 'a'; }),
       "unusable delimiter 'a' (a quote, a control character, a letter or a "
       "digit)"},
      {"a quote as delimiter",
       shaped([](list::ExportShape& s) { s.delimiter = '"'; }),
       "unusable delimiter '\"' (a quote, a control character, a letter or "
       "a digit)"},
      {"an empty table name", shaped([](list::ExportShape& s) {
         s.format = list::ExportFormat::kSql;
         s.table.clear();
       }),
       "empty table name"},
      {"a table name too long", shaped([](list::ExportShape& s) {
         s.format = list::ExportFormat::kSql;
         s.table.assign(list::kMaxTableName + 1, 't');
       }),
       "table name longer than " + std::to_string(list::kMaxTableName) +
           " bytes"},
      {"a control character in the table name",
       shaped([](list::ExportShape& s) { s.table = "a\nb"; }),
       "a control character in the table name"},
  };
  auto code_page = text::CodePage::open("cp437");
  ASSERT_NE(code_page, nullptr);
  const std::string record = std::string(500, 'x') + "nnn.........";
  for (const Case& c : cases) {
    EXPECT_EQ(c.shape.problem(), c.problem) << c.what;
    // The whole export: nothing read, nothing written, the writer stopped.
    testing_support::MemFile file(testing_support::header() + record);
    testing_support::StringSink sink;
    io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
    const list::Outcome result =
        list::export_file(file, out, c.shape, *code_page);
    EXPECT_EQ(result.write.reason(), c.problem) << c.what;
    EXPECT_EQ(result.slots, 0u) << c.what;
    EXPECT_EQ(file.reads(), 0u) << c.what;
    EXPECT_EQ(sink.text, "") << c.what;
    // A row alone: none.
    testing_support::StringSink row_sink;
    io::BufferedWriter row_out(row_sink, cli::kOutputBufferSize, false);
    list::RowFormatter(c.shape, *code_page).append(row_out, record_of(record));
    EXPECT_EQ(row_out.flush().reason(), c.problem) << c.what;
    EXPECT_EQ(row_sink.text, "") << c.what;
  }
}

// Every shape the library takes, each format with every ordered choice of
// columns, on the longest row of each: the record's whole text plain and
// every value at its longest (a 20-digit slot, unknown flags). In builds
// that check (debug and the sanitizers') the rows' cursor stops the test
// at any write past the bound derived from the shape.
TEST(ExportLine, EveryShapeWithinItsBound) {
  using list::Column;
  auto code_page = text::CodePage::open("cp437");
  ASSERT_NE(code_page, nullptr);
  const std::string longest = std::string(500, 'x') + "nxx.........";
  const std::string short_one = "x\n";
  std::vector<std::vector<Column>> shapes;
  // Every ordered selection of the columns: 13,699 of them.
  std::vector<Column> chosen;
  const auto choose = [&](const auto& self) -> void {
    if (!chosen.empty()) shapes.push_back(chosen);
    for (const Column c : list::kAllColumns) {
      if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
      chosen.push_back(c);
      self(self);
      chosen.pop_back();
    }
  };
  choose(choose);
  ASSERT_EQ(shapes.size(), 13699u);
  for (const list::ExportFormat format :
       {list::ExportFormat::kCsv, list::ExportFormat::kJson,
        list::ExportFormat::kSql}) {
    for (const std::vector<Column>& columns : shapes) {
      list::ExportShape shape;
      shape.format = format;
      shape.columns = columns;
      shape.table = std::string(list::kMaxTableName, 't');
      ASSERT_EQ(shape.problem(), "");
      testing_support::StringSink sink;
      io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
      list::RowFormatter rows(shape, *code_page, 18446744073709551614ull);
      rows.append(out, record_of(longest));
      rows.append(out, record_of(short_one));
      ASSERT_TRUE(out.flush().ok());
      ASSERT_EQ(std::count(sink.text.begin(), sink.text.end(), '\n'), 2);
      const bool numbered = std::find(columns.begin(), columns.end(),
                                      Column::kSlot) != columns.end();
      ASSERT_EQ(sink.text.find("18446744073709551615") != std::string::npos,
                numbered);
    }
  }
}

TEST(Trim, EveryLengthAsTheByteLoopGivesIt) {
  // Every length up to a whole slot and more, the last non-space at every
  // place (or none), spaces and other bytes before it.
  for (std::size_t n = 0; n <= 520; ++n) {
    for (std::size_t last = 0; last <= n; ++last) {  // last == n: all spaces
      std::string text(n, ' ');
      for (std::size_t i = 0; i < last; i += 3) text[i] = 'a';
      if (last < n) text[last] = '\t';
      std::size_t want = n;
      while (want > 0 && text[want - 1] == ' ') --want;
      ASSERT_EQ(list::size_without_trailing_spaces(text.data(), n), want)
          << n << " " << last;
    }
  }
}

// A single-byte code page that keeps ASCII lets a plain row be made in
// place; a multi-byte one (UTF-8) sends every row through conversion and
// quoting. On ASCII records the two must agree byte for byte: texts that
// end at each place around the vector blocks the trim and the plain test
// pass over, plain or holding one byte that needs quoting or escaping,
// in records of every length class, past slot 1000.
TEST(ExportFile, RowsMadeInPlaceAsTheConvertedOnes) {
  std::string bytes = testing_support::header();
  const char odd[] = {',', '"', '\\', '\'', ';', '\t', '\x7f', '\0', 'x'};
  const std::size_t lengths[] = {0,  1,  15, 16,  17,  29,  30,  31,  32, 33,
                                 63, 64, 65, 100, 435, 436, 437, 499, 500};
  std::size_t slots = 0;
  while (slots < 1100) {
    for (const std::size_t len : lengths) {
      for (const char c : odd) {
        std::string text(len, 'a');
        if (len > 0) text[len / 2] = c;
        if (len > 1) text[0] = ' ';  // a space that stays
        text.resize(500, ' ');
        bytes += text + "ny" + (len % 2 ? "n" : "y") + ".........";
        bytes += text + "y n.......\r\n";
        slots += 2;
      }
    }
    bytes += "short\r\n";
    bytes += std::string(501, 'm') + "y\r\n";
    slots += 2;
  }
  // Each format, and shapes whose delimiter or columns change what is
  // plain or where it goes.
  std::vector<list::ExportShape> shapes(5);
  shapes[1].format = list::ExportFormat::kJson;
  shapes[2].format = list::ExportFormat::kSql;
  shapes[3].delimiter = ';';
  shapes[3].columns = {list::Column::kDeletion, list::Column::kText,
                       list::Column::kSlot};
  shapes[3].records = list::Records::kKept;
  shapes[4].format = list::ExportFormat::kSql;
  shapes[4].columns = {list::Column::kName, list::Column::kFavourite};
  shapes[4].records = list::Records::kDeleted;
  shapes[4].table = "a \"b\"";
  for (const list::ExportShape& shape : shapes) {
    std::string exported[2];
    const char* encodings[2] = {"cp437", "utf-8"};
    for (int i = 0; i < 2; ++i) {
      auto code_page = text::CodePage::open(encodings[i]);
      ASSERT_NE(code_page, nullptr);
      ASSERT_EQ(code_page->keeps_ascii(), i == 0);
      testing_support::MemFile file(bytes);
      testing_support::StringSink sink;
      io::BufferedWriter out(sink, cli::kOutputBufferSize, false);
      const list::Outcome result =
          list::export_file(file, out, shape, *code_page);
      ASSERT_TRUE(result.read.ok());
      EXPECT_EQ(result.slots, slots);
      exported[i] = sink.text;
    }
    EXPECT_TRUE(exported[0] == exported[1]) << static_cast<int>(shape.format);
  }
}

TEST(TerminalNames, OneCharacterPerByteAndNoControls) {
  std::mt19937 rng(42);
  auto cp437 = text::CodePage::open("cp437");
  auto latin1 = text::CodePage::open("latin1");
  // Its 0xFD and 0xFE are marks of bidirectional text.
  auto cp1255 = text::CodePage::open("cp1255");
  ASSERT_NE(cp437, nullptr);
  ASSERT_NE(latin1, nullptr);
  ASSERT_NE(cp1255, nullptr);
  for (text::CodePage* code_page : {cp437.get(), latin1.get(), cp1255.get(),
                                    static_cast<text::CodePage*>(nullptr)}) {
    text::TerminalNames names(code_page);
    for (int i = 0; i < 2000; ++i) {
      const std::string name = random_record(rng).substr(0, 30);
      const std::string shown(names.show(name));
      std::size_t points = 0;
      ASSERT_TRUE(utf8_code_points(shown, &points)) << i;
      // Columns line up: one character for each byte of the name.
      ASSERT_EQ(points, name.size()) << i;
      for (std::size_t k = 0; k < shown.size(); ++k) {
        const auto c = static_cast<unsigned char>(shown[k]);
        ASSERT_TRUE(c >= 0x20 && c != 0x7F) << i;
        // No C1 control (U+0080-U+009F), which some terminals act on.
        if (c == 0xC2 && k + 1 < shown.size()) {
          ASSERT_GT(static_cast<unsigned char>(shown[k + 1]), 0x9F) << i;
        }
        // No mark of bidirectional text (U+200E, U+200F).
        const std::string_view at = std::string_view(shown).substr(k, 3);
        ASSERT_TRUE(at != "\xe2\x80\x8e" && at != "\xe2\x80\x8f") << i;
        if (code_page == nullptr) {
          ASSERT_LT(c, 0x80) << i;
        }
      }
    }
  }
}

}  // namespace
