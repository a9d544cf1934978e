// Standard output and standard error on POSIX descriptors.
#include <unistd.h>

#include <cerrno>

#include "cli/diagnostics.h"
#include "cli/standard_output.h"

namespace cli {

using dbfile::Status;
namespace {

Status write_all(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::from_errno(errno);
    }
    if (w == 0) return Status::from_errno(EIO);
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
  return Status();
}

}  // namespace

StandardOutput::StandardOutput() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

Status StandardOutput::write(const char* buf, std::size_t n) {
  return write_all(STDOUT_FILENO, buf, n);
}

void write_error_line(std::string_view line) {
  // One write, so that a line from us is never interleaved with another's.
  (void)write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace cli
