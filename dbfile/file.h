// Files behind a small interface, so that tests can put an in-memory file
// system that fails on demand, and records what reached the disk, in the
// place of the real one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/status.h"

namespace dbfile {

using io::Status;

// How much a read or a write of the file moves at a time, by default.
inline constexpr std::size_t kDefaultBlockSize = std::size_t{256} * 1024;

// What the programs must know of a file before they write: its length,
// how many names (hard links) it has, and which file it is (so that an
// export is never written over the database under another name).
struct FileFacts {
  std::uint64_t size = 0;
  std::uint64_t links = 1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Whether the two facts are of one file, whatever names it goes by.
inline bool same_file(const FileFacts& a, const FileFacts& b) {
  return a.device == b.device && a.inode == b.inode;
}

enum class LockKind { kShared, kExclusive };

// One thread calls a File's functions at a time: the programs have one
// thread that touches files, and no implementation promises more.
class File {
 public:
  virtual ~File() = default;

  // Reads up to `n` bytes at byte `offset` into `buf`. Sets `*got` to the
  // number read, which is 0 only at the end of the file; it may be less than
  // `n` before the end. The caller loops.
  virtual Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                         std::size_t* got) = 0;

  // Writes all `n` bytes at byte `offset`, or fails. A failed write may have
  // written a prefix of the bytes.
  virtual Status write_at(std::uint64_t offset, const char* buf,
                          std::size_t n) = 0;

  // Starts writing [offset, offset + n) back to the disk without waiting,
  // where the platform can; only sync() promises anything. A failure is
  // that of a flush: the bytes written may never reach the disk.
  virtual Status start_writeback(std::uint64_t /*offset*/,
                                 std::uint64_t /*n*/) {
    return {};
  }

  // Flushes written data to stable storage.
  virtual Status sync() = 0;

  // Sets the modification time to now, leaving the access time alone.
  virtual Status touch() = 0;

  // Takes an advisory lock on the whole file, held until close(): other
  // programs that take no lock are not held back. When the lock is not
  // granted at once, calls `on_wait` (if set) once, then waits for it.
  virtual Status lock(LockKind kind, const std::function<void()>& on_wait) = 0;
  // Takes that lock only if it is granted at once; `*granted` says
  // whether it was. Where there is no such lock, never granted.
  virtual Status try_lock(LockKind /*kind*/, bool* granted) {
    *granted = false;
    return {};
  }

  virtual Status facts(FileFacts* facts) = 0;

  // Makes this file, which is empty, share all of `source`'s data, where
  // the file system can (a reflink: no byte copied, until either is
  // written). Sets `*cloned` to whether it did; false, and ok, where the
  // file system or the platform cannot.
  virtual Status clone_of(File& /*source*/, bool* cloned) {
    *cloned = false;
    return {};
  }

  // Releases the file. Called at most once; nothing else is called after it.
  virtual Status close() = 0;
};

enum class OpenMode {
  kRead,    // an existing file, read only
  kUpdate,  // an existing file, read and write, never truncated
  kCreate,  // a new file, read and write; fails if the name exists
  // As kRead and kUpdate, for a name of the programs' own (the journal):
  // a symbolic link there is refused, never followed.
  kReadOwn,
  kUpdateOwn,
};

// What the file system must store beyond each file's bytes: which names
// exist. On POSIX a new or removed name is durable only once its directory
// has been flushed.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens `path`, which must be a regular file: anything else fails, a
  // directory as EISDIR, a FIFO or device without blocking on it, and
  // before it is ever opened for writing.
  virtual Status open(const std::string& path, OpenMode mode,
                      std::unique_ptr<File>* file) = 0;
  virtual Status remove(const std::string& path) = 0;
  // Gives the file named `from` the name `to`, in the same directory,
  // replacing what `to` named at once: whoever opens `to` finds the old
  // file or the new one, never neither. Stored once the directory is
  // flushed.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // The names in the directory `dir`, "." and ".." left out, in no order.
  virtual Status list_directory(const std::string& dir,
                                std::vector<std::string>* names) = 0;
  // Flushes the directory that holds `path`, so that the names created in
  // it or removed from it are stored.
  virtual Status sync_directory_of(const std::string& path) = 0;

  // The path of `path` with every symbolic link resolved, absolute.
  virtual Status real_path(const std::string& path, std::string* real) {
    *real = path;
    return {};
  }
  // The longest name, in bytes, that the directory `dir` takes.
  virtual std::size_t longest_name(const std::string& /*dir*/) { return 255; }
  // Where `path` leads when it is a symbolic link that names nothing yet
  // (links followed one after another): the place a new file written
  // "at" `path` is made, so that the link stays. `path` itself where it
  // is no link.
  virtual Status link_target(const std::string& path, std::string* target) {
    *target = path;
    return {};
  }
  // Gives the open file `to` the permissions of the file `like`, or where
  // `like` does not exist those a new file of the user's gets (on POSIX
  // 0666 less the umask): for a file made to take another's place. Where
  // the platform has no such permissions, nothing.
  virtual Status copy_permissions(const std::string& /*like*/, File& /*to*/) {
    return {};
  }

  // Makes a new file that has no name yet, in the directory `dir`, for
  // the user alone: until link_unnamed() names it, a crash or a kill
  // leaves nothing of it. EOPNOTSUPP where the platform or the file
  // system has no such files.
  virtual Status create_unnamed(const std::string& /*dir*/,
                                std::unique_ptr<File>* /*file*/) {
    return Status::from_errno(EOPNOTSUPP);
  }
  // Gives `file`, made by create_unnamed() here, the name `path`, in the
  // directory it was made in; EEXIST where `path` exists. Stored once the
  // directory is flushed, with the bytes of the file flushed before.
  virtual Status link_unnamed(File& /*file*/, const std::string& /*path*/) {
    return Status::from_errno(EOPNOTSUPP);
  }
};

// The machine's own file system.
FileSystem& system_file_system();

// Standard input as a file to read once, from its start to its end: the
// database given as "-". A read before the last one read fails (ESPIPE);
// one further on passes over the bytes between. It takes no lock (there
// is no file to share), is never written, and its facts are those of
// whatever standard input is.
Status open_standard_input(std::unique_ptr<File>* file);

// The reason a FileSystem gives for a name that is not a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";

}  // namespace dbfile
