// Diagnostics on standard error, always one line: "prog: what: reason".
#pragma once

#include <string_view>

#include "io/status.h"

namespace cli {

using io::Status;

// What a diagnostic names when standard output itself failed.
inline constexpr const char* kStandardOutputName = "standard output";
// And standard input, read as the file "-".
inline constexpr const char* kStandardInputName = "standard input";

// What a program says, once, when another holds the file's lock.
inline constexpr const char* kWaitingForLock =
    "waiting for another dbpurge or dblist to finish";

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, to
// be reported as any other failure, where the system would otherwise end
// the program mid-write with SIGXFSZ and no word.
void fail_writes_past_size_limit();

// Writes `line` to standard error as it is; a failure there is not reported.
void write_error_line(std::string_view line);

// "prog: what: reason" and a line end.
void report(std::string_view prog, std::string_view what, const Status& st);

// report(prog, what, st), then the failure status, for
// `return fail(...)`.
int fail(std::string_view prog, std::string_view what, const Status& st);

// "prog: what: reason" and a line end, for a reason of our own.
void report(std::string_view prog, std::string_view what,
            std::string_view reason);

// "prog: what: reason" for a failure of the program's output `what`,
// except where `reader_may_leave` and the reader of standard output went
// away (dblist | head): that is no news to anyone.
void report_output(std::string_view prog, std::string_view what,
                   const Status& st, bool reader_may_leave);

// "prog: message" and a line end.
void report(std::string_view prog, std::string_view message);

}  // namespace cli
