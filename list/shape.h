// What an export looks like: its format, its columns and their names,
// the records it takes and each format's options; and what makes a shape
// one the exports cannot write.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "list/listing.h"

namespace list {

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

enum class Column {
  kSlot,
  kName,
  kFavourite,
  kKind,
  kDeletion,
  kText,
  kRecipe,
};

// Each column by its name (its csv header, json key and sql column): the
// default columns in their order, then those an export takes only when
// asked (--columns).
inline constexpr std::array<std::pair<std::string_view, Column>, 7>
    kColumnNames = {{
        {"slot", Column::kSlot},
        {"name", Column::kName},
        {"favourite", Column::kFavourite},
        {"kind", Column::kKind},
        {"deletion", Column::kDeletion},
        {"text", Column::kText},
        {"recipe", Column::kRecipe},
    }};

// How many of them an export has by default.
inline constexpr std::size_t kDefaultColumnCount = 6;

template <std::size_t N>
constexpr std::array<Column, N> first_columns() {
  static_assert(N <= kColumnNames.size());
  std::array<Column, N> first{};
  for (std::size_t i = 0; i < N; ++i) first[i] = kColumnNames[i].second;
  return first;
}
// Every column, in the order of kColumnNames.
inline constexpr std::array<Column, kColumnNames.size()> kAllColumns =
    first_columns<kColumnNames.size()>();
// The columns of an export that names none, in their order.
inline constexpr std::array<Column, kDefaultColumnCount> kDefaultColumns =
    first_columns<kDefaultColumnCount>();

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
  std::vector<Column> columns{kDefaultColumns.begin(), kDefaultColumns.end()};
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

}  // namespace list
