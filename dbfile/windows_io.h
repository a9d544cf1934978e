// The one write loop over a Win32 handle, for files and standard output
// alike.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "dbfile/status.h"

namespace dbfile {

// Writes all `n` bytes to `h`: at `*offset` when one is given (which is
// then moved past them), else at the handle's own position. Loops over
// short writes.
Status write_fully(HANDLE h, const char* buf, std::size_t n,
                   std::uint64_t* offset = nullptr);

}  // namespace dbfile
