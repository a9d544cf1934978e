#include "cli/top_level.h"

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>

#include "cli/command_line.h"
#include "cli/diagnostics.h"

namespace cli {

namespace {

std::string_view program_name = "program";

// "prog: what" and a line end, made without allocating (memory may be
// what ran out): `what` cut to fit, and kept to one line.
void tell(std::string_view what) {
  char line[512];
  std::size_t n = 0;
  const auto put = [&](std::string_view s) {
    for (const char c : s) {
      if (n + 1 == sizeof line) return;
      line[n++] = c == '\n' || c == '\r' ? ' ' : c;
    }
  };
  put(program_name);
  put(": ");
  put(what);
  line[n++] = '\n';
  try {
    write_error_line(std::string_view(line, n));
  } catch (...) {  // nothing more can be said
  }
}

// What the exception in flight, if any, is told as.
void tell_current() {
  const std::exception_ptr e = std::current_exception();
  try {
    if (e) std::rethrow_exception(e);
    tell("ended by an internal error or for want of memory");
  } catch (const std::bad_alloc&) {
    tell("out of memory");
  } catch (const std::exception& x) {
    tell(x.what());
  } catch (...) {
    tell("internal error: an unknown exception");
  }
}

[[noreturn]] void on_terminate() {
  tell_current();
  std::_Exit(kFailureStatus);
}

}  // namespace

int run_program(std::string_view prog, int (*work)(int argc, char** argv),
                int argc, char** argv) {
  program_name = prog;
  std::set_terminate(on_terminate);
  try {
    return work(argc, argv);
  } catch (...) {
    tell_current();
    return kFailureStatus;
  }
}

}  // namespace cli
