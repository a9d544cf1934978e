/*
 * Quotes or escapes values byte by byte, appending to what the output already holds. This suits
 * UTF-8, whose multi-byte characters contain no ASCII byte to mistake for a quote or backslash.
 */
#include "list/escape.h"

#include <algorithm>

#include "dbfile/layout.h"

namespace list {

void append_csv_field(std::string_view utf8, char delimiter, std::string* out) {
  // Empty once its NULs are left out, it is quoted too.
  const bool needs_quotes =
      std::all_of(utf8.begin(), utf8.end(), [](char c) { return c == '\0'; }) ||
      std::any_of(utf8.begin(), utf8.end(), [&](char c) {
        return c == delimiter || c == '"' || c == dbfile::kCR ||
               c == dbfile::kLF;
      });
  if (needs_quotes) out->push_back('"');
  for (const char c : utf8) {
    if (c == '\0') continue;
    // A quote in the value has already set needs_quotes, so doubling happens only inside quotes:
    // a"b becomes "a""b".
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  if (needs_quotes) out->push_back('"');
}

void append_sql_string(std::string_view utf8, std::string* out) {
  out->push_back('\'');
  for (const char c : utf8) {
    if (c == '\0') continue;
    if (c == '\'') out->push_back('\'');
    out->push_back(c);
  }
  out->push_back('\'');
}

void append_copy_text(std::string_view utf8, std::string* out) {
  for (const char c : utf8) {
    switch (c) {
      case '\0': break;
      // Escaped too, so that a backslash and an n in the data do not read back as a line feed.
      case '\\': out->append("\\\\"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      default: out->push_back(c);
    }
  }
}

// Unlike the value functions, it keeps NULs.
std::string sql_identifier(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

}  // namespace list
