#include "list/escape.h"
#include "list/prologue.h"

namespace list {
namespace {

// The SQL type of each column: the favourite a boolean where the
// database has the type.
std::string_view sql_type(Column c, SqlDialect dialect) {
  switch (c) {
    case Column::kSlot: return "INTEGER PRIMARY KEY";
    case Column::kFavourite:
      return dialect == SqlDialect::kPostgresql ? "BOOLEAN" : "INTEGER";
    case Column::kName:
    case Column::kKind:
    case Column::kDeletion:
    case Column::kText:
    case Column::kRecipe: break;
  }
  return "TEXT";
}

}  // namespace

std::string sql_prologue(const ExportShape& shape) {
  std::string s;
  const std::string table = sql_identifier(shape.table);
  std::string columns;
  for (const Column c : shape.columns) {
    if (!columns.empty()) columns.append(", ");
    columns.append(sql_identifier(column_name(c)));
  }
  // Whatever psql's client encoding, the script says its own; and no
  // notice of a table that was not there to drop.
  if (shape.dialect == SqlDialect::kPostgresql) {
    s.append("SET client_encoding TO 'UTF8';\n");
    s.append("SET client_min_messages TO WARNING;\n");
  }
  s.append("BEGIN;\n");
  // In the transaction: a load that fails leaves the old table.
  if (shape.drop_table) s.append("DROP TABLE IF EXISTS ").append(table + ";\n");
  s.append("CREATE TABLE ").append(table).append(" (");
  for (std::size_t i = 0; i < shape.columns.size(); ++i) {
    if (i > 0) s.append(", ");
    const Column c = shape.columns[i];
    s.append(sql_identifier(column_name(c)))
        .append(" ")
        .append(sql_type(c, shape.dialect));
  }
  s.append(");\n");
  if (shape.dialect == SqlDialect::kPostgresql) {
    s.append("COPY ").append(table).append(" (").append(columns);
    s.append(") FROM stdin;\n");
  }
  return s;
}

std::string_view sql_epilogue(const ExportShape& shape) {
  if (shape.dialect == SqlDialect::kPostgresql) return "\\.\nCOMMIT;\n";
  return "COMMIT;\n";
}

}  // namespace list
