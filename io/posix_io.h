// The one write loop over a POSIX descriptor, for files and standard
// output alike.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "io/status.h"

namespace io {

// Every build for a POSIX system takes 64-bit offsets (_FILE_OFFSET_BITS,
// set by the top CMakeLists.txt), so that a 32-bit program reaches past
// 2 GiB as a 64-bit one does.
static_assert(sizeof(off_t) == 8, "files past 2 GiB need a 64-bit off_t");

// `v` as the system's offset or length, or false where it does not fit
// (from 2^63 on): such a value is refused, never wrapped to another place.
inline bool to_offset(std::uint64_t v, off_t* out) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  *out = static_cast<off_t>(v);
  return true;
}

// Writes all `n` bytes to `fd`: at `*offset` when one is given (which is
// then moved past them), else at the descriptor's own position. Retries on
// EINTR and loops over short writes. An offset past what the system takes
// fails with EOVERFLOW.
Status write_fully(int fd, const char* buf, std::size_t n,
                   std::uint64_t* offset = nullptr);

}  // namespace io
