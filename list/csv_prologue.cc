/*
 * Joins the column names, unquoted, with the shape's delimiter into one header line, or gives an
 * empty string.
 */
#include "list/prologue.h"

namespace list {

std::string csv_prologue(const ExportShape& shape) {
  std::string s;
  if (!shape.header) return s;
  for (std::size_t i = 0; i < shape.columns.size(); ++i) {
    if (i > 0) s.push_back(shape.delimiter);
    s.append(column_name(shape.columns[i]));
  }
  s.push_back('\n');
  return s;
}

}  // namespace list
