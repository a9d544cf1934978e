/*
 * Judges whether an export can be written in a given shape: three independent checks each return a
 * reason or an empty string, and ExportShape::problem() chains them, reporting the first reason
 * found.
 */
#include "list/shape.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "text/code_page.h"

namespace list {

std::string columns_problem(const std::vector<Column>& columns) {
  if (columns.empty()) return "no column";
  for (auto c = columns.begin(); c != columns.end(); ++c) {
    // Searches only the columns before this one, so slot, name, slot stops at the third.
    if (std::find(columns.begin(), c, *c) != c) {
      return "column '" + std::string(column_name(*c)) + "' named twice";
    }
  }
  return {};
}

std::string delimiter_problem(char delimiter) {
  // Unsigned, because std::isalnum is undefined for a negative char; bytes from 0x80 up fail the
  // range test.
  const auto c = static_cast<unsigned char>(delimiter);
  const bool usable =
      c == '\t' || (c >= 0x20 && c < 0x7F && c != '"' && std::isalnum(c) == 0);
  if (usable) return {};
  return "unusable delimiter '" + std::string(1, delimiter) +
         "' (a quote, a control character, a letter or a digit)";
}

std::string table_problem(std::string_view name) {
  if (name.empty()) return "empty table name";
  // Bytes, not characters: 32 two-byte letters make 64 and are refused.
  if (name.size() > kMaxTableName) {
    return "table name longer than " + std::to_string(kMaxTableName) + " bytes";
  }
  if (!text::is_utf8(name)) return "table name not in UTF-8";
  if (std::any_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      })) {
    return "a control character in the table name";
  }
  return {};
}

std::string ExportShape::problem() const {
  std::string why = columns_problem(columns);
  if (why.empty()) why = delimiter_problem(delimiter);
  if (why.empty()) why = table_problem(table);
  return why;
}

}  // namespace list
