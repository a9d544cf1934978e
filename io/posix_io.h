// The one write loop over a POSIX descriptor, for files and standard
// output alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/status.h"

namespace io {

// Writes all `n` bytes to `fd`: at `*offset` when one is given (which is
// then moved past them), else at the descriptor's own position. Retries on
// EINTR and loops over short writes.
Status write_fully(int fd, const char* buf, std::size_t n,
                   std::uint64_t* offset = nullptr);

}  // namespace io
