// The database file behind a small interface, so that tests can put an
// in-memory file that fails on demand in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dbfile/status.h"

namespace dbfile {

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

  // Flushes written data to stable storage.
  virtual Status sync() = 0;

  // Sets the modification time to now, leaving the access time alone.
  virtual Status touch() = 0;

  // Releases the file. Called at most once; nothing else is called after it.
  virtual Status close() = 0;
};

enum class OpenMode {
  kRead,    // read only
  kUpdate,  // read and write, never created, never truncated
};

// Opens an existing file; never creates one. A directory fails as EISDIR.
Status open_file(const char* path, OpenMode mode, std::unique_ptr<File>* file);

}  // namespace dbfile
