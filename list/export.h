// Exports of the database file, text converted from the file's code page
// to UTF-8, LF line ends:
//   csv   RFC 4180 with a header row (unless left out), any one-byte
//         delimiter, optionally after a UTF-8 byte-order mark
//   json  JSON Lines: one object per slot
//   sql   a script that creates one table and inserts a row per slot,
//         all in one transaction (sqlite3 and psql load it as it stands)
// Each row carries, in the order the shape asks, any of:
//   slot       the slot number
//   name       the record's first 30 characters
//   favourite  yes/no (csv), true/false (json), 1/0 (sql)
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
#include <vector>

#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "list/listing.h"
#include "text/code_page.h"
#include "text/slot_counter.h"

namespace list {

using text::CodePage;

enum class ExportFormat { kCsv, kJson, kSql };

enum class Column { kSlot, kName, kFavourite, kKind, kDeletion, kText };

// Every column, in the default order.
inline constexpr std::array<Column, 6> kAllColumns = {
    Column::kSlot, Column::kName,     Column::kFavourite,
    Column::kKind, Column::kDeletion, Column::kText};

// The column's name: its csv header, json key and sql column.
std::string_view column_name(Column column);

// What an export looks like. The caller keeps it sensible: a delimiter
// that is no letter, digit, quote or line end, a table name of at most
// 128 bytes with no control character (the command line's rules).
struct ExportShape {
  ExportFormat format = ExportFormat::kCsv;
  std::vector<Column> columns{kAllColumns.begin(), kAllColumns.end()};
  bool header = true;    // csv: the header row
  char delimiter = ',';  // csv
  bool bom = false;      // csv: a UTF-8 byte-order mark first
  Records records = Records::kAll;
  std::string table = "records";  // sql: the table's name, unquoted
};

// What comes before the first row: the byte-order mark, the header row
// (csv), the transaction's start and the table (sql).
std::string export_prologue(const ExportShape& shape);
// What comes after the last row: the end of the transaction (sql).
std::string export_epilogue(const ExportShape& shape);

// The rows of an export, one slot after another, each LF-terminated,
// the slot number counted. The row of a record whose text the format
// takes as it is (most are) is made in the writer's buffer; any other is
// converted and quoted first.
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
  // the shape's records take it), and moves on to the next slot.
  void append(io::BufferedWriter& out, const dbfile::Record& record);
  // Moves on to the next slot, which gets no row.
  void skip();

 private:
  class Rows;  // the row code of the shape's format
  std::unique_ptr<Rows> rows_;
  text::SlotCounter slot_;
};

// Exports the slots after the header block that the shape's records take,
// each under its own number, as list_file() lists them; prologue and
// epilogue even for a file with no slots. Fixed memory. The file is not
// closed; the output is flushed. Outcome::slots counts every slot read.
Outcome export_file(dbfile::File& file, io::BufferedWriter& out,
                    const ExportShape& shape, CodePage& code_page,
                    std::size_t block_size = dbfile::kDefaultBlockSize);

}  // namespace list
