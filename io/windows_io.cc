/*
 * Repeats WriteFile() on what remains until every byte is out or a call fails.
 */
#include "io/windows_io.h"

#include <cerrno>

namespace io {

Status write_fully(HANDLE h, const char* buf, std::size_t n,
                   std::uint64_t* offset) {
  while (n > 0) {
    // Built anew each round, as the last write moved *offset.
    OVERLAPPED ov = at_offset(offset != nullptr ? *offset : 0);
    DWORD w = 0;
    if (!WriteFile(h, buf, chunk(n), &w, offset != nullptr ? &ov : nullptr)) {
      return last_error();
    }
    if (w == 0) return Status::from_errno(EIO);
    buf += w;
    n -= w;
    if (offset != nullptr) *offset += w;
  }
  return Status();
}

}  // namespace io
