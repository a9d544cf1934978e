// Standard output and standard error on POSIX descriptors.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>

#include "cli/diagnostics.h"
#include "cli/output_file.h"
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

bool terminal_takes_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                std::strcmp(codeset, "utf8") == 0);
}

void write_error_line(std::string_view line) {
  // One write, so that a line from us is never interleaved with another's.
  (void)io::write_fully(STDERR_FILENO, line.data(), line.size());
}

}  // namespace cli

namespace cli {

OutputFile::~OutputFile() {
  if (fd_ >= 0) (void)::close(fd_);
}

Status OutputFile::open(const std::string& path,
                        const dbfile::FileFacts& database) {
  // Not truncated on opening: it may be the database under another name.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return Status::from_errno(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Status::from_errno(errno);
  if (static_cast<std::uint64_t>(st.st_dev) == database.device &&
      static_cast<std::uint64_t>(st.st_ino) == database.inode) {
    return Status::because(kOutputIsDatabase);
  }
  regular_ = S_ISREG(st.st_mode);
  if (regular_ && ::ftruncate(fd_, 0) != 0) return Status::from_errno(errno);
  return Status();
}

Status OutputFile::write(const char* buf, std::size_t n) {
  return io::write_fully(fd_, buf, n);
}

Status OutputFile::close() {
  Status st;
  if (regular_ && ::fsync(fd_) != 0) st = Status::from_errno(errno);
  const int fd = fd_;
  fd_ = -1;
  // Retrying close after EINTR may close a descriptor reused meanwhile.
  if (::close(fd) != 0 && errno != EINTR) st.update(Status::from_errno(errno));
  return st;
}

}  // namespace cli
