// Diagnostics on standard error, always one line: "prog: what: reason".
#pragma once

#include <string_view>

#include "dbfile/status.h"

namespace cli {

using dbfile::Status;

// What a diagnostic names when standard output itself failed.
inline constexpr const char* kStandardOutputName = "standard output";

// Writes `line` to standard error as it is; a failure there is not reported.
void write_error_line(std::string_view line);

// "prog: what: reason" and a line end.
void report(std::string_view prog, std::string_view what, const Status& st);

// "prog: what: reason" and a line end, for a reason of our own.
void report(std::string_view prog, std::string_view what,
            std::string_view reason);

// "prog: message" and a line end.
void report(std::string_view prog, std::string_view message);

}  // namespace cli
