// Values written into the exports as each format reads them back: a csv
// field, an SQL string literal and identifier, a value of PostgreSQL's
// COPY text. JSON strings are text::append_json_string()'s. Inline, so
// that a row's code takes them whole, as it takes the row.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "dbfile/layout.h"

namespace list {

// RFC 4180: quoted when it holds the delimiter, a quote or a line end, or
// is empty, each quote doubled. An empty field would load as NULL (psql's
// \copy, DuckDB, pandas), where the sql script loads ''; "" loads as ''.
// A NUL is left out, as from the SQL: psql's \copy refuses the whole file
// for one, sqlite3's .import ends the value there.
inline void append_csv_field(std::string_view utf8, char delimiter,
                             std::string* out) {
  // Empty once its NULs are left out, it is quoted too.
  const bool needs_quotes =
      std::any_of(utf8.begin(), utf8.end(),
                  [&](char c) {
                    return c == delimiter || c == '"' || c == dbfile::kCR ||
                           c == dbfile::kLF;
                  }) ||
      utf8.find_first_not_of('\0') == std::string_view::npos;
  if (needs_quotes) out->push_back('"');
  for (const char c : utf8) {
    if (c == '\0') continue;
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  if (needs_quotes) out->push_back('"');
}

// An SQL string literal: quotes doubled, as both sqlite3 and PostgreSQL
// read them (backslashes are plain characters in both). A NUL is left
// out: PostgreSQL cannot store one in text, and sqlite3's shell would end
// the value there. Every other character goes in as it is.
inline void append_sql_string(std::string_view utf8, std::string* out) {
  out->push_back('\'');
  for (const char c : utf8) {
    if (c == '\0') continue;
    if (c == '\'') out->push_back('\'');
    out->push_back(c);
  }
  out->push_back('\'');
}

// A value of PostgreSQL's COPY text format: a backslash, a tab and the
// line ends escaped, a NUL left out (PostgreSQL cannot store one in
// text); every other character as it is.
inline void append_copy_text(std::string_view utf8, std::string* out) {
  for (const char c : utf8) {
    switch (c) {
      case '\0': break;
      case '\\': out->append("\\\\"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(c);
    }
  }
}

// An SQL identifier, double-quoted with any double quote doubled, so that
// no name can end it early.
inline std::string sql_identifier(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

}  // namespace list
