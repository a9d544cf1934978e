#include "os/windows_real_path.h"

#include <windows.h>

#include <cerrno>
#include <vector>

#include "io/windows_io.h"
#include "os/windows_path.h"

namespace os {

using io::last_error;
using io::Status;

Status windows_real_path(const std::string& path, std::string* real) {
  // Backup semantics: a directory can be opened too. No access is asked
  // for, so that nothing is held back by it.
  HANDLE h =
      CreateFileW(windows_path(path).c_str(), 0,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  std::vector<wchar_t> wide(MAX_PATH);
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleW(h, wide.data(),
                                  static_cast<DWORD>(wide.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n < wide.size()) break;
    wide.resize(n + 1);  // too small: n is the size it needs
  }
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (n == 0 && error == ERROR_MORE_DATA) {
    // Some systems (wine) give no final name for a path past MAX_PATH;
    // the full path then serves, only links in it left unresolved.
    const std::wstring given = windows_path(path);
    n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (n == 0) return last_error();
    wide.assign(n, L'\0');
    n = GetFullPathNameW(given.c_str(), n, wide.data(), nullptr);
    if (n == 0 || n >= wide.size()) return last_error();
  } else if (n == 0) {
    return Status::from_errno(io::errno_from_win32(error));
  }
  std::wstring name(wide.data(), n);
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    name = L"\\\\" + name.substr(8);
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  // In UTF-8, as the rest of the programs' names are.
  *real = to_utf8(name);
  return Status();
}

}  // namespace os
