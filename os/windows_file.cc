// Files on Win32 handles: reads and writes at 64-bit offsets given with
// each call, so no shared file position is involved.
#include <windows.h>

#include <cerrno>

#include "io/windows_error.h"
#include "io/windows_io.h"
#include "os/file.h"
#include "os/leftovers.h"
#include "os/stream_file.h"
#include "os/windows_path.h"
#include "os/windows_real_path.h"

namespace os {
namespace {

using io::at_offset;
using io::chunk;
using io::last_error;
using io::Status;

// Win32 locks are mandatory for the bytes they cover: a lock on one byte
// far past any real data holds back only those who ask for it.
constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 62;

FileFacts facts_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return {(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
          info.nNumberOfLinks, info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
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
    return io::write_fully(h_, buf, n, &offset);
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

  Status lock(LockKind kind, const std::function<void()>& on_wait) override {
    OVERLAPPED ov = at_offset(kLockOffset);
    const DWORD flags = kind == LockKind::kShared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(h_, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      return Status();
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return last_error();
    if (on_wait) on_wait();
    ov = at_offset(kLockOffset);
    if (!LockFileEx(h_, flags, 0, 1, 0, &ov)) return last_error();
    return Status();
  }

  Status try_lock(LockKind kind, bool* granted) override {
    *granted = false;
    OVERLAPPED ov = at_offset(kLockOffset);
    const DWORD flags = kind == LockKind::kShared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(h_, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      *granted = true;
      return Status();
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION) return Status();
    return last_error();
  }

  Status facts(FileFacts* facts) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h_, &info)) return last_error();
    *facts = facts_from(info);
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

class WindowsFileSystem final : public FileSystem {
 public:
  Status open(const std::string& path, OpenMode mode,
              std::unique_ptr<File>* file) override {
    const bool own = mode == OpenMode::kReadOwn || mode == OpenMode::kUpdateOwn;
    const bool update = mode == OpenMode::kUpdate ||
                        mode == OpenMode::kUpdateOwn ||
                        mode == OpenMode::kCreate;
    // An existing file is opened to read first and opened for writing only
    // once it is known to be a regular file; a new one is made for both.
    // OPEN_EXISTING never creates and never truncates; CREATE_NEW fails
    // when the name exists. A name of our own opens the link itself, never
    // where it leads.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    const bool create = mode == OpenMode::kCreate;
    const std::wstring wide = windows_path(path);
    HANDLE h = CreateFileW(
        wide.c_str(), create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
        share, nullptr, create ? CREATE_NEW : OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A directory is refused as "access denied"; say what it really is.
      if (error == ERROR_ACCESS_DENIED) {
        const DWORD attrs = GetFileAttributesW(wide.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES &&
            (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          return Status::from_errno(EISDIR);
        }
      }
      return Status::from_errno(io::errno_from_win32(error));
    }
    // A regular file: on a disk (not a pipe or a console), with the
    // information of a file (a volume has none), no directory, and for a
    // name of our own no link.
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD refused =
        FILE_ATTRIBUTE_DIRECTORY | (own ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    if (GetFileType(h) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & refused) != 0) {
      CloseHandle(h);
      return Status::because(kNotRegularFile);
    }
    if (update && !create) {
      HANDLE w = ReOpenFile(h, GENERIC_READ | GENERIC_WRITE, share,
                            own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
      const DWORD error = GetLastError();
      CloseHandle(h);
      if (w == INVALID_HANDLE_VALUE) {
        return Status::from_errno(io::errno_from_win32(error));
      }
      h = w;
    }
    *file = std::make_unique<WindowsFile>(h);
    return Status();
  }

  Status remove(const std::string& path) override {
    if (!DeleteFileW(windows_path(path).c_str())) return last_error();
    return Status();
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (!MoveFileExW(windows_path(from).c_str(), windows_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return last_error();
    }
    return Status();
  }

  Status list_directory(const std::string& dir,
                        std::vector<std::string>* names) override {
    names->clear();
    std::string pattern = dir;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') {
      pattern += '\\';
    }
    pattern += '*';
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(windows_path(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return Status();
      return last_error();
    }
    Status st;
    do {
      const std::string name = to_utf8(found.cFileName);
      if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileW(h, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) st = last_error();
    FindClose(h);
    return st;
  }

  // NTFS stores a new or removed name in its own journal: nothing to do.
  Status sync_directory_of(const std::string& /*path*/) override {
    return Status();
  }

  Status real_path(const std::string& path, std::string* real) override {
    return windows_real_path(path, real);
  }
  std::size_t longest_name(const std::string& /*dir*/) override { return 255; }
};

// Standard input: read in order, never written.
class StandardInput final : public StreamFile {
 public:
  explicit StandardInput(HANDLE h) : h_(h) {}

  Status facts(FileFacts* facts) override {
    *facts = {};
    BY_HANDLE_FILE_INFORMATION info{};
    // A pipe or a console has no such information, and is no file.
    if (GetFileType(h_) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(h_, &info)) {
      return Status();
    }
    *facts = facts_from(info);
    return Status();
  }

 protected:
  Status read_some(char* buf, std::size_t n, std::size_t* got) override {
    DWORD r = 0;
    *got = 0;
    if (!ReadFile(h_, buf, chunk(n), &r, nullptr)) {
      // A pipe whose writer is gone has simply ended.
      if (GetLastError() == ERROR_BROKEN_PIPE) return Status();
      return last_error();
    }
    *got = r;
    return Status();
  }

 private:
  HANDLE h_;
};

}  // namespace

// Nothing watched: a console's Ctrl+C ends the process without running
// anything of ours, and the next run removes what it left.
int watch_temporary(const std::string& /*path*/) { return -1; }
void unwatch_temporary(int /*token*/) {}

FileSystem& system_file_system() {
  static WindowsFileSystem fs;
  return fs;
}

Status open_standard_input(std::unique_ptr<File>* file) {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  if (h == nullptr) return Status::from_errno(EBADF);  // none at all
  *file = std::make_unique<StandardInput>(h);
  return Status();
}

}  // namespace os
