// The one write loop over a Win32 handle, for files and standard output
// alike, and what every call on a handle needs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "io/status.h"
#include "io/windows_error.h"

namespace io {

// The last Win32 error, as a status.
inline Status last_error() {
  return Status::from_errno(errno_from_win32(GetLastError()));
}

// The position `offset`, for a call that takes it with the call.
inline OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// One call moves at most this much; the callers loop.
constexpr std::size_t kMaxChunk = std::numeric_limits<DWORD>::max() / 2;

inline DWORD chunk(std::size_t n) {
  return static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
}

// Writes all `n` bytes to `h`: at `*offset` when one is given (which is
// then moved past them), else at the handle's own position. Loops over
// short writes.
Status write_fully(HANDLE h, const char* buf, std::size_t n,
                   std::uint64_t* offset = nullptr);

}  // namespace io
