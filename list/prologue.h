// What each format writes before its first row and after its last: the
// csv's header row, the sql script's table and transaction. JSON Lines
// have neither.
#pragma once

#include <string>
#include <string_view>

#include "list/shape.h"

namespace list {

// The header row (unless the shape leaves it out), in the shape's
// delimiter and column order.
std::string csv_prologue(const ExportShape& shape);

// The script's start: its encoding and quiet notices (postgresql), the
// transaction, the table dropped (--drop-table) and created, and for the
// postgresql dialect the start of COPY.
std::string sql_prologue(const ExportShape& shape);
// The end of COPY's data (postgresql) and of the transaction.
std::string_view sql_epilogue(const ExportShape& shape);

}  // namespace list
