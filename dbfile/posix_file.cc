// The File interface on POSIX descriptors: positional reads and writes,
// retried on EINTR and looped over short writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dbfile/file.h"

namespace dbfile {
namespace {

// Owns the descriptor: it is closed once, by close() or else by the destructor, and copying is
// deleted so that no two objects close the same number.
class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                 std::size_t* got) override {
    for (;;) {
      ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (r >= 0) {
        *got = static_cast<std::size_t>(r);
        return Status();
      }
      if (errno != EINTR) {
        *got = 0;
        return Status::from_errno(errno);
      }
    }
  }

  Status write_at(std::uint64_t offset, const char* buf,
                  std::size_t n) override {
    while (n > 0) {
      ssize_t w = ::pwrite(fd_, buf, n, static_cast<off_t>(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Status::from_errno(errno);
      }
      // Nothing written and no error would leave `n` as it was, and the loop could spin forever,
      // so this counts as a failure.
      if (w == 0) return Status::from_errno(EIO);
      // After 4 of 10 bytes written at offset 100, the next turn writes the remaining 6 at 104.
      buf += w;
      n -= static_cast<std::size_t>(w);
      offset += static_cast<std::uint64_t>(w);
    }
    return Status();
  }

  Status sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return Status::from_errno(errno);
    }
    return Status();
  }

  Status touch() override {
    // The first entry is the access time, the second the modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::futimens(fd_, times) != 0) return Status::from_errno(errno);
    return Status();
  }

  Status close() override {
    int fd = fd_;
    // Cleared before the call, so that the destructor does not close the number again, even when
    // the close below reports a failure.
    fd_ = -1;
    // Retrying close after EINTR may close a descriptor reused meanwhile.
    if (::close(fd) != 0 && errno != EINTR) return Status::from_errno(errno);
    return Status();
  }

 private:
  int fd_;
};

}  // namespace

Status open_file(const char* path, OpenMode mode, std::unique_ptr<File>* file) {
  // With O_CLOEXEC a program started by exec does not inherit the descriptor.
  const int flags = (mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  int fd;
  do {
    fd = ::open(path, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Status::from_errno(errno);
  // A directory opens read-only on POSIX; say so now, not at the first read.
  struct stat st {};
  int code = 0;
  if (::fstat(fd, &st) != 0) {
    // Kept at once, as the close below may overwrite errno.
    code = errno;
  } else if (S_ISDIR(st.st_mode)) {
    code = EISDIR;
  }
  if (code != 0) {
    ::close(fd);
    return Status::from_errno(code);
  }
  *file = std::make_unique<PosixFile>(fd);
  return Status();
}

}  // namespace dbfile
