// Standard output and standard error on POSIX descriptors.
#include <unistd.h>

#include "dbfile/diagnostics.h"
#include "dbfile/posix_io.h"
#include "dbfile/text_output.h"

namespace dbfile {

StandardOutput::StandardOutput() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

Status StandardOutput::write(const char* buf, std::size_t n) {
  return write_fully(STDOUT_FILENO, buf, n);
}

void write_error_line(std::string_view line) {
  // One write, so that a line from us is never interleaved with another's.
  (void)write_fully(STDERR_FILENO, line.data(), line.size());
}

}  // namespace dbfile
