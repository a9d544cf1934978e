// Standard output and standard error on POSIX descriptors.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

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

bool terminal_takes_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                std::strcmp(codeset, "utf8") == 0);
}

void write_error_line(std::string_view line) {
  // One write, so that a line from us is never interleaved with another's.
  (void)write_all(STDERR_FILENO, line.data(), line.size());
}

}  // namespace cli
