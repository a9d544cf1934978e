/*
 * Loops until a whole buffer is written; *offset moves after each pass, so on failure it still
 * tells how far the bytes got.
 */
#include "io/posix_io.h"

#include <unistd.h>

#include <cerrno>

namespace io {

Status write_fully(int fd, const char* buf, std::size_t n,
                   std::uint64_t* offset) {
  while (n > 0) {
    off_t at = 0;
    if (offset != nullptr && !to_offset(*offset, &at)) {
      return Status::from_errno(EOVERFLOW);
    }
    const ssize_t w =
        offset != nullptr ? ::pwrite(fd, buf, n, at) : ::write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Status::from_errno(errno);
    }
    // A pass that moves nothing fails, as the loop might otherwise never end.
    if (w == 0) return Status::from_errno(EIO);
    buf += w;
    n -= static_cast<std::size_t>(w);
    if (offset != nullptr) *offset += static_cast<std::uint64_t>(w);
  }
  return Status();
}

}  // namespace io
