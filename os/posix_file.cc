// Files on POSIX descriptors: positional reads and writes, retried on
// EINTR and looped over short writes; the lock is flock(), which programs
// that take none never see.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#include <cstdio>
#include <cstdlib>

#include "io/posix_io.h"
#include "os/file.h"
#include "os/path.h"
#include "os/stream_file.h"

namespace os {

namespace {

// The facts of whatever `fd` is open on.
Status facts_of(int fd, FileFacts* facts) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Status::from_errno(errno);
  *facts = {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::uint64_t>(st.st_nlink),
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino)};
  return Status();
}

Status fsync_retried(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Status::from_errno(errno);
  }
  return Status();
}

// The data and what reading it back needs (the size, the blocks), but
// not the modification time: on Linux a flush that leaves the time behind
// spares a commit of the file system's own journal at every batch, and a
// time lost to a power cut loses no record.
Status datasync_retried(int fd) {
#if defined(__linux__)
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return Status::from_errno(errno);
  }
  return Status();
#else
  return fsync_retried(fd);
#endif
}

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
    off_t at = 0;
    if (!io::to_offset(offset, &at)) {
      *got = 0;
      return Status::from_errno(EOVERFLOW);
    }
    for (;;) {
      const ssize_t r = ::pread(fd_, buf, n, at);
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
    return io::write_fully(fd_, buf, n, &offset);
  }

  Status start_writeback(std::uint64_t offset, std::uint64_t n) override {
#if defined(__linux__)
    // So that the flush that follows has less left to wait for. Where the
    // call is missing it is only skipped; any other failure (EIO) is a
    // failed flush: the error may not be reported again by fsync.
    off_t at = 0;
    off_t length = 0;
    if (!io::to_offset(offset, &at) || !io::to_offset(n, &length)) {
      return Status::from_errno(EOVERFLOW);
    }
    if (::sync_file_range(fd_, at, length, SYNC_FILE_RANGE_WRITE) != 0 &&
        errno != ENOSYS && errno != EINVAL && errno != ESPIPE) {
      return Status::from_errno(errno);
    }
#else
    (void)offset;
    (void)n;
#endif
    return Status();
  }

  Status sync() override { return datasync_retried(fd_); }

  Status touch() override {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    if (::futimens(fd_, times) != 0) return Status::from_errno(errno);
    return Status();
  }

  Status lock(LockKind kind, const std::function<void()>& on_wait) override {
    const int op = kind == LockKind::kShared ? LOCK_SH : LOCK_EX;
    int r;
    do {
      r = ::flock(fd_, op | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return Status();
    if (errno != EWOULDBLOCK) return Status::from_errno(errno);
    if (on_wait) on_wait();
    while (::flock(fd_, op) != 0) {
      if (errno != EINTR) return Status::from_errno(errno);
    }
    return Status();
  }

  Status try_lock(LockKind kind, bool* granted) override {
    *granted = false;
    const int op = kind == LockKind::kShared ? LOCK_SH : LOCK_EX;
    int r;
    do {
      r = ::flock(fd_, op | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
      *granted = true;
      return Status();
    }
    if (errno == EWOULDBLOCK) return Status();
    return Status::from_errno(errno);
  }

  Status facts(FileFacts* facts) override { return facts_of(fd_, facts); }

  int descriptor() const { return fd_; }

  Status clone_of(File& source, bool* cloned) override {
    *cloned = false;
#if defined(__linux__) && defined(FICLONE)
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (from == nullptr) return Status();
    if (::ioctl(fd_, FICLONE, from->fd_) == 0) {
      *cloned = true;
      return Status();
    }
    // A file system without reflinks, or the two on different ones: the
    // bytes are copied instead.
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV ||
        errno == EINVAL || errno == ENOSYS || errno == EPERM) {
      return Status();
    }
    return Status::from_errno(errno);
#else
    (void)source;
    return Status();
#endif
  }

  Status close() override {
    const int fd = fd_;
    fd_ = -1;
    // Retrying close after EINTR may close a descriptor reused meanwhile.
    if (::close(fd) != 0 && errno != EINTR) return Status::from_errno(errno);
    return Status();
  }

 private:
  int fd_;
};

int open_retried(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether `fd` is a regular file; its facts in `*st`.
Status regular(int fd, struct stat* st) {
  if (::fstat(fd, st) != 0) return Status::from_errno(errno);
  if (S_ISDIR(st->st_mode)) return Status::from_errno(EISDIR);
  if (!S_ISREG(st->st_mode)) return Status::because(kNotRegularFile);
  return Status();
}

class PosixFileSystem final : public FileSystem {
 public:
  Status open(const std::string& path, OpenMode mode,
              std::unique_ptr<File>* file) override {
    // Never blocks: a FIFO with no writer would hold open() for ever.
    int flags = O_CLOEXEC | O_NONBLOCK;
    if (mode == OpenMode::kReadOwn || mode == OpenMode::kUpdateOwn) {
      flags |= O_NOFOLLOW;
    }
    const bool update =
        mode == OpenMode::kUpdate || mode == OpenMode::kUpdateOwn;
    if (mode == OpenMode::kCreate) {
      // O_EXCL makes a new regular file or fails, and follows no link.
      flags |= O_RDWR | O_CREAT | O_EXCL;
    } else {
      // Opened for reading first, whatever the mode: a device is never
      // opened for writing before its type is seen.
      flags |= O_RDONLY;
    }
    // A new file holds copies of the user's records: for the user alone.
    int fd = open_retried(path.c_str(), flags, 0600);
    if (fd < 0) return Status::from_errno(errno);
    struct stat st {};
    Status problem = regular(fd, &st);
    if (problem.ok() && update) {
      // Then for writing, and it must still be the file that was seen.
      const int rw = open_retried(path.c_str(), (flags & ~O_ACCMODE) | O_RDWR);
      if (rw < 0) problem = Status::from_errno(errno);
      struct stat again {};
      if (problem.ok()) problem = regular(rw, &again);
      if (problem.ok() &&
          (again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
        problem = Status::from_errno(EAGAIN);  // replaced meanwhile
      }
      // Caught as any other close: nothing is done on a failed one.
      if (::close(fd) != 0 && errno != EINTR) {
        problem.update(Status::from_errno(errno));
      }
      fd = rw;
    }
    if (!problem.ok()) {
      if (fd >= 0) ::close(fd);
      return problem;
    }
    *file = std::make_unique<PosixFile>(fd);
    return Status();
  }

  Status remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return Status::from_errno(errno);
    return Status();
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return Status::from_errno(errno);
    }
    return Status();
  }

  Status list_directory(const std::string& dir,
                        std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return Status::from_errno(errno);
    Status st;
    for (;;) {
      errno = 0;
      const struct dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) st = Status::from_errno(errno);
        break;
      }
      const std::string name = e->d_name;
      if (name != "." && name != "..") names->push_back(name);
    }
    if (::closedir(d) != 0) st.update(Status::from_errno(errno));
    return st;
  }

  Status sync_directory_of(const std::string& path) override {
    const int fd = open_retried(directory_of(path).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::from_errno(errno);
    Status st = fsync_retried(fd);
    if (::close(fd) != 0 && errno != EINTR) {
      st.update(Status::from_errno(errno));
    }
    return st;
  }

  Status real_path(const std::string& path, std::string* real) override {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return Status::from_errno(errno);
    *real = resolved;
    std::free(resolved);
    return Status();
  }

  Status copy_permissions(const std::string& like, File& to) override {
    auto* file = dynamic_cast<PosixFile*>(&to);
    if (file == nullptr) return Status();
    struct stat st {};
    mode_t mode = 0;
    if (::stat(like.c_str(), &st) == 0) {
      mode = st.st_mode & 0777;  // never a set-user-ID bit
    } else if (errno == ENOENT) {
      const mode_t mask = ::umask(0);
      (void)::umask(mask);
      mode = 0666 & ~mask;
    } else {
      return Status::from_errno(errno);
    }
    if (::fchmod(file->descriptor(), mode) != 0) {
      return Status::from_errno(errno);
    }
    return Status();
  }

  Status link_target(const std::string& path, std::string* target) override {
    std::string at = path;
    // As many links as the kernel follows in one name before ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return Status::from_errno(errno);
        *target = at;  // names nothing: where the file is to be made
        return Status();
      }
      if (!S_ISLNK(st.st_mode)) {
        *target = at;
        return Status();
      }
      std::string to(PATH_MAX, '\0');
      const ssize_t n = ::readlink(at.c_str(), to.data(), to.size());
      if (n < 0) return Status::from_errno(errno);
      if (static_cast<std::size_t>(n) >= to.size()) {
        return Status::from_errno(ENAMETOOLONG);
      }
      to.resize(static_cast<std::size_t>(n));
      // A relative link leads from the directory that holds it.
      if (!to.empty() && to[0] == '/') {
        at = to;
      } else {
        at.resize(base_start(at));
        at += to;
      }
    }
    return Status::from_errno(ELOOP);
  }

  Status create_unnamed(const std::string& dir,
                        std::unique_ptr<File>* file) override {
#if defined(O_TMPFILE)
    const int fd =
        open_retried(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *file = std::make_unique<PosixFile>(fd);
      return Status();
    }
    // A kernel older than such files takes the flag for O_DIRECTORY
    // (EISDIR); a file system without them says EOPNOTSUPP or EINVAL.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return Status::from_errno(EOPNOTSUPP);
    }
    return Status::from_errno(errno);
#else
    (void)dir;
    (void)file;
    return Status::from_errno(EOPNOTSUPP);
#endif
  }

  Status link_unnamed(File& file, const std::string& path) override {
#if defined(O_TMPFILE)
    auto* unnamed = dynamic_cast<PosixFile*>(&file);
    if (unnamed == nullptr) return Status::from_errno(EINVAL);
    const int fd = unnamed->descriptor();
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
      return Status();
    }
    // AT_EMPTY_PATH asks for a privilege most users lack (ENOENT, or
    // EPERM); the descriptor's name under /proc does not.
    if (errno != ENOENT && errno != EPERM) return Status::from_errno(errno);
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      return Status::from_errno(errno);
    }
    return Status();
#else
    (void)file;
    (void)path;
    return Status::from_errno(EOPNOTSUPP);
#endif
  }

  std::size_t longest_name(const std::string& dir) override {
    const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    // No limit, or none to be had: the usual one.
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{NAME_MAX};
  }
};

// Standard input: read in order, never written.
class StandardInput final : public StreamFile {
 public:
  Status facts(FileFacts* facts) override {
    return facts_of(STDIN_FILENO, facts);
  }

 protected:
  Status read_some(char* buf, std::size_t n, std::size_t* got) override {
    for (;;) {
      const ssize_t r = ::read(STDIN_FILENO, buf, n);
      if (r >= 0) {
        *got = static_cast<std::size_t>(r);
        return Status();
      }
      if (errno != EINTR) return Status::from_errno(errno);
    }
  }
};

}  // namespace

FileSystem& system_file_system() {
  static PosixFileSystem fs;
  return fs;
}

Status open_standard_input(std::unique_ptr<File>* file) {
  *file = std::make_unique<StandardInput>();
  return Status();
}

}  // namespace os
