// Exports of the database file, text converted from the file's code page
// to UTF-8, LF line ends:
//   csv   RFC 4180 with a header row (unless left out), any one-byte
//         delimiter, optionally after a UTF-8 byte-order mark
//   json  JSON Lines: one object per slot
//   sql   a script that creates one table and fills it with a row per
//         slot, all in one transaction: by default one INSERT a row,
//         which sqlite3 and psql both load as it stands; for sqlite3
//         INSERTs of many rows; for psql COPY, in UTF-8 whatever the
//         client's encoding, into a table whose favourite is a boolean
// Each row carries, in the order the shape asks, any of:
//   slot       the slot number
//   name       the record's first 30 characters
//   favourite  1/0 (csv, sql), true/false (json)
//   kind       system, user, spare or unknown
//   deletion   deleted, live, blank or unknown
//   text       the record's characters before the flags (positions 0-499)
// name and text without the record's line end and trailing spaces. A flag
// the record is too short to have is unknown (not a favourite).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "list/listing.h"
#include "text/code_page.h"
#include "text/slot_counter.h"

namespace list {

using text::CodePage;

enum class ExportFormat { kCsv, kJson, kSql };

// Each format by the word that names it (--format).
inline constexpr std::array<std::pair<std::string_view, ExportFormat>, 3>
    kFormatWords = {{
        {"csv", ExportFormat::kCsv},
        {"json", ExportFormat::kJson},
        {"sql", ExportFormat::kSql},
    }};

// Which database an sql export is for: any that takes standard SQL
// (sqlite3 and psql both), or one, in the form it loads fastest.
enum class SqlDialect { kAny, kSqlite, kPostgresql };

// Each dialect but the default by the word that names it (--dialect).
inline constexpr std::array<std::pair<std::string_view, SqlDialect>, 2>
    kDialectWords = {{
        {"sqlite", SqlDialect::kSqlite},
        {"postgresql", SqlDialect::kPostgresql},
    }};

enum class Column { kSlot, kName, kFavourite, kKind, kDeletion, kText };

// Each column by its name (its csv header, json key and sql column), in
// the default order.
inline constexpr std::array<std::pair<std::string_view, Column>, 6>
    kColumnNames = {{
        {"slot", Column::kSlot},
        {"name", Column::kName},
        {"favourite", Column::kFavourite},
        {"kind", Column::kKind},
        {"deletion", Column::kDeletion},
        {"text", Column::kText},
    }};

constexpr std::array<Column, kColumnNames.size()> all_columns() {
  std::array<Column, kColumnNames.size()> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = kColumnNames[i].second;
  return all;
}
// Every column, in the default order.
inline constexpr std::array<Column, kColumnNames.size()> kAllColumns =
    all_columns();

constexpr std::string_view column_name(Column column) {
  for (const auto& [name, c] : kColumnNames) {
    if (c == column) return name;
  }
  return {};
}

// The longest table name: PostgreSQL keeps only 63 bytes of a name, and
// would quietly cut a longer one.
inline constexpr std::size_t kMaxTableName = 63;

// What an export looks like. The library takes only a sound shape
// (problem() empty); the command line refuses a bad one with the same
// words.
struct ExportShape {
  ExportFormat format = ExportFormat::kCsv;
  std::vector<Column> columns{kAllColumns.begin(), kAllColumns.end()};
  bool header = true;    // csv: the header row
  char delimiter = ',';  // csv
  bool bom = false;      // csv: a UTF-8 byte-order mark first
  Records records = Records::kAll;
  std::string table = "records";          // sql: the table's name, unquoted
  SqlDialect dialect = SqlDialect::kAny;  // sql
  bool drop_table = false;  // sql: the table dropped first, if it exists

  // What is wrong with the shape, or an empty string: no column or one
  // named twice, a delimiter the values hold unquoted, a table name the
  // script cannot carry (columns_problem() and the others below).
  std::string problem() const;
};

// Why `columns` cannot be an export's, or an empty string.
std::string columns_problem(const std::vector<Column>& columns);
// Why `delimiter` cannot separate csv fields (a letter or digit, which
// the numbers and words hold unquoted, a quote, a control character but
// the tab), or an empty string.
std::string delimiter_problem(char delimiter);
// Why `name` cannot name the sql table (empty, longer than kMaxTableName,
// not UTF-8, a control character), or an empty string.
std::string table_problem(std::string_view name);

// The rows of an export, one slot after another, each on its own line,
// the slot number counted (the sqlite dialect's rows are those of INSERTs
// of many rows, finish() ending the last). The row of a record whose text the
// format takes as it is (most are) is made in the writer's buffer, within a
// bound derived from the shape; any other is converted and quoted first.
class RowFormatter {
 public:
  // The first row is slot `first`'s. The shape and the code page must
  // outlive the formatter.
  RowFormatter(const ExportShape& shape, CodePage& code_page,
               std::uint64_t first = 1);
  ~RowFormatter();
  RowFormatter(const RowFormatter&) = delete;
  RowFormatter& operator=(const RowFormatter&) = delete;

  // Appends the row of the current slot, holding `record` (whether or not
  // the shape's records take it), and moves on to the next slot. A shape
  // with a problem() stops `out` with it instead: no row is written.
  void append(io::BufferedWriter& out, const dbfile::Record& record);
  // Moves on to the next slot, which gets no row.
  void skip();
  // Ends the rows, after the last: the INSERT they are in.
  void finish(io::BufferedWriter& out);

 private:
  class Rows;                   // the row code of the shape's format
  std::string problem_;         // the shape's, if it has one
  std::unique_ptr<Rows> rows_;  // only for a sound shape
  text::SlotCounter slot_;
};

// Exports the slots after the header block that the shape's records take,
// each under its own number, as list_file() lists them; prologue and
// epilogue even for a file with no slots. Fixed memory. The file is not
// closed; the output is flushed. Outcome::slots counts every slot read.
// A shape with a problem() is refused: nothing is read or written, and
// Outcome::write says why.
Outcome export_file(dbfile::File& file, io::BufferedWriter& out,
                    const ExportShape& shape, CodePage& code_page,
                    std::size_t block_size = dbfile::kDefaultBlockSize);

}  // namespace list
