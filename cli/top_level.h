// The top of each program: its work run so that an exception that
// escapes it (an allocation that failed, above all) ends the program as
// any other failure does, in one line on standard error and the failure
// status, never in an abort and a core. Errors of the work are values
// (io::Status); what throws is what no status can carry: memory that ran
// out, or a fault of the program's own caught before it did harm (a write
// past reserved room, io/cursor.h).
#pragma once

#include <string_view>

namespace cli {

// Runs `work(argc, argv)` and returns its status. An exception that
// escapes it is told as "prog: out of memory" (std::bad_alloc) or as
// "prog: " and the exception's own line, and kFailureStatus is returned,
// the stack unwound first (a temporary file is removed on the way). One
// that escapes where nothing can catch it (another thread, a destructor)
// is told the same way, and the program ends at once. `prog` must outlive
// the program (a string literal).
int run_program(std::string_view prog, int (*work)(int argc, char** argv),
                int argc, char** argv);

}  // namespace cli
