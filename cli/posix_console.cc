// Standard output and standard error on POSIX descriptors.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <string>

#include "cli/diagnostics.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/standard_output.h"
#include "io/posix_io.h"

namespace cli {

using io::Status;
namespace {

// What pipe-max-size allows anyone by default (1 MiB).
constexpr int kPipeSize = 1 << 20;

}  // namespace

StandardOutput::StandardOutput() : terminal_(::isatty(STDOUT_FILENO) == 1) {
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0) return;
  pipe_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
#ifdef F_SETPIPE_SZ
  // A pipe holds 64 KiB by default, so the listing and its reader take
  // turns a few thousand times a second; with a larger pipe each runs on
  // for longer. Writes of half the pipe let both work at once.
  if (!S_ISFIFO(st.st_mode)) return;
  int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
  if (size >= 0 && size < kPipeSize) {
    const int larger = ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
    if (larger > 0) size = larger;
  }
  if (size > 0 && static_cast<std::size_t>(size) / 2 > write_size_) {
    write_size_ = static_cast<std::size_t>(size) / 2;
  }
#endif
}

Status StandardOutput::write(const char* buf, std::size_t n) {
  return io::write_fully(STDOUT_FILENO, buf, n);
}

std::string terminal_character_set() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return "";
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr ? codeset : "";
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

void write_error_line(std::string_view line) {
  // One write, so that a line from us is never interleaved with another's.
  (void)io::write_fully(STDERR_FILENO, line.data(), line.size());
}

}  // namespace cli

namespace cli {

OutputStream::~OutputStream() {
  if (fd_ >= 0) (void)::close(fd_);
}

Status OutputStream::open(const std::string& path, bool* opened) {
  *opened = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? Status() : Status::from_errno(errno);
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return Status();
  // Blocks until a FIFO has a reader: before the database is locked.
  do {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return Status::from_errno(errno);
  *opened = true;
  return Status();
}

Status OutputStream::write(const char* buf, std::size_t n) {
  return io::write_fully(fd_, buf, n);
}

Status OutputStream::close() {
  const int fd = fd_;
  fd_ = -1;
  // Retrying close after EINTR may close a descriptor reused meanwhile.
  if (::close(fd) != 0 && errno != EINTR) return Status::from_errno(errno);
  return Status();
}

}  // namespace cli
