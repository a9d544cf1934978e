#include "cli/diagnostics.h"

#include <cerrno>
#include <csignal>
#include <string>

#include "cli/exit_status.h"

namespace cli {

using io::Status;

void fail_writes_past_size_limit() {
#ifdef SIGXFSZ
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

void report(std::string_view prog, std::string_view what, const Status& st) {
  report(prog, what, std::string_view(st.reason()));
}

int fail(std::string_view prog, std::string_view what, const Status& st) {
  report(prog, what, st);
  return kFailureStatus;
}

void report(std::string_view prog, std::string_view what,
            std::string_view reason) {
  std::string line;
  line.append(prog).append(": ").append(what).append(": ");
  line.append(reason).append("\n");
  write_error_line(line);
}

void report_output(std::string_view prog, std::string_view what,
                   const Status& st, bool reader_may_leave) {
  // EPIPE means that the reader closed its end. Only the message is dropped: nothing is returned,
  // so the exit status stays the caller's to choose.
  if (reader_may_leave && st.code() == EPIPE) return;
  report(prog, what, st);
}

void report(std::string_view prog, std::string_view message) {
  std::string line;
  line.append(prog).append(": ").append(message).append("\n");
  write_error_line(line);
}

}  // namespace cli
