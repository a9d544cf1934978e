// Values written into the exports as each format reads them back: a csv
// field, an SQL string literal and identifier, a value of PostgreSQL's
// COPY text. JSON strings are text::append_json_string()'s.
#pragma once

#include <string>
#include <string_view>

namespace list {

// RFC 4180: quoted when it holds the delimiter, a quote or a line end, or
// is empty, each quote doubled. An empty field would load as NULL (psql's
// \copy, DuckDB, pandas), where the sql script loads ''; "" loads as ''.
// A NUL is left out, as from the SQL: psql's \copy refuses the whole file
// for one, sqlite3's .import ends the value there.
void append_csv_field(std::string_view utf8, char delimiter, std::string* out);

// An SQL string literal: quotes doubled, as both sqlite3 and PostgreSQL
// read them (backslashes are plain characters in both). A NUL is left
// out: PostgreSQL cannot store one in text, and sqlite3's shell would end
// the value there. Every other character goes in as it is.
void append_sql_string(std::string_view utf8, std::string* out);

// A value of PostgreSQL's COPY text format: a backslash, a tab and the
// line ends escaped, a NUL left out (PostgreSQL cannot store one in
// text); every other character as it is.
void append_copy_text(std::string_view utf8, std::string* out);

// An SQL identifier, double-quoted with any double quote doubled, so that
// no name can end it early.
std::string sql_identifier(std::string_view name);

}  // namespace list
