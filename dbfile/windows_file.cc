// The File interface on Win32 handles: reads and writes at 64-bit offsets
// given with each call, so no shared file position is involved.
#include <windows.h>

#include <cerrno>
#include <limits>

#include "dbfile/file.h"
#include "dbfile/windows_error.h"

namespace dbfile {
namespace {

Status last_error() {
  return Status::from_errno(errno_from_win32(GetLastError()));
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// One call moves at most this much; the callers loop.
constexpr std::size_t kMaxChunk = std::numeric_limits<DWORD>::max() / 2;

DWORD chunk(std::size_t n) {
  return static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
}

class WindowsFile final : public File {
 public:
  explicit WindowsFile(HANDLE h) : h_(h) {}
  ~WindowsFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                 std::size_t* got) override {
    OVERLAPPED ov = at_offset(offset);
    DWORD r = 0;
    *got = 0;
    if (!ReadFile(h_, buf, chunk(n), &r, &ov)) {
      // Reading at or past the end is the end, not an error.
      if (GetLastError() == ERROR_HANDLE_EOF) return Status();
      return last_error();
    }
    *got = r;
    return Status();
  }

  Status write_at(std::uint64_t offset, const char* buf,
                  std::size_t n) override {
    while (n > 0) {
      OVERLAPPED ov = at_offset(offset);
      DWORD w = 0;
      if (!WriteFile(h_, buf, chunk(n), &w, &ov)) return last_error();
      if (w == 0) return Status::from_errno(EIO);
      buf += w;
      n -= w;
      offset += w;
    }
    return Status();
  }

  Status sync() override {
    if (!FlushFileBuffers(h_)) return last_error();
    return Status();
  }

  Status touch() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Null pointers leave the creation and access times alone.
    if (!SetFileTime(h_, nullptr, nullptr, &now)) return last_error();
    return Status();
  }

  Status close() override {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) return last_error();
    return Status();
  }

 private:
  HANDLE h_;
};

}  // namespace

Status open_file(const char* path, OpenMode mode, std::unique_ptr<File>* file) {
  const DWORD access =
      mode == OpenMode::kRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OPEN_EXISTING: never creates, never truncates.
  HANDLE h =
      CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A directory is refused as "access denied"; say what it really is.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attrs = GetFileAttributesA(path);
      if (attrs != INVALID_FILE_ATTRIBUTES &&
          (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::from_errno(EISDIR);
      }
    }
    return Status::from_errno(errno_from_win32(error));
  }
  *file = std::make_unique<WindowsFile>(h);
  return Status();
}

}  // namespace dbfile
