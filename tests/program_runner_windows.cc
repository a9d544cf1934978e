// The program runner on Win32: CreateProcess in the scratch directory,
// standard output and standard error captured in files, byte for byte.
// Names are UTF-8 here and UTF-16 for the system, as in the programs.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "os/windows_path.h"
#include "tests/program_runner.h"

namespace testing_support {
namespace {

// Diagnostics follow the host's line ends: `err` with each CR LF as LF,
// where every LF must come as CR LF (checked here, for every run).
std::string lf_line_ends(const std::string& err) {
  std::string lf;
  for (std::size_t i = 0; i < err.size(); ++i) {
    if (err[i] == '\r' && i + 1 < err.size() && err[i + 1] == '\n') continue;
    if (err[i] == '\n' && (i == 0 || err[i - 1] != '\r')) {
      throw std::runtime_error("standard error has an LF without its CR: " +
                               err);
    }
    lf += err[i];
  }
  return lf;
}

// Quotes one argument so that the child's C runtime splits it back as it
// was: backslashes double only before a quote.
void append_quoted(std::string& cmd, const std::string& arg) {
  cmd += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    cmd.append(backslashes, '\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, '\\');
  cmd += '"';
}

HANDLE open_capture(const std::string& path) {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE h = CreateFileW(os::windows_path(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot create " + path);
  return h;
}

// Removes `path` and all below it. By hand, not std::filesystem, whose
// walk stops at the old 260-character limit; read-only files, which
// would stop the removal, made writable first.
void remove_tree(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(os::windows_path(path + "/*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::string child = path + "/" + os::to_utf8(name);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(child);
      } else {
        const std::wstring wide = os::windows_path(child);
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(wide.c_str());
      }
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(os::windows_path(path).c_str());
}

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::string name = "dbtest." + std::to_string(GetCurrentProcessId()) +
                             "." + std::to_string(counter++);
    const std::filesystem::path p = base / name;
    if (CreateDirectoryW(p.c_str(), nullptr)) {
      const std::u8string utf8 = p.generic_u8string();
      path_.assign(utf8.begin(), utf8.end());
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("mkdir");
  }
}

ScratchDir::~ScratchDir() { remove_tree(path_); }

bool ScratchDir::exists(const std::string& name) const {
  return GetFileAttributesW(os::windows_path(file(name)).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

RunResult ScratchDir::run(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::string& stdout_path,
                          const std::string& stdin_path) const {
  // The program's path may come as a Unix-style absolute path; make it a
  // full path of this system before the child runs elsewhere.
  wchar_t full[MAX_PATH];
  const DWORD len =
      GetFullPathNameW(os::to_utf16(program).c_str(), MAX_PATH, full, nullptr);
  if (len == 0 || len >= MAX_PATH)
    throw std::runtime_error("path of " + program);

  std::string cmd;
  append_quoted(cmd, os::to_utf8(full));
  for (const std::string& a : args) {
    cmd += ' ';
    append_quoted(cmd, a);
  }

  const std::string out_path =
      stdout_path.empty() ? path_ + "/.stdout" : stdout_path;
  const std::string err_path = path_ + "/.stderr";
  HANDLE out = open_capture(out_path);
  HANDLE err = open_capture(err_path);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE in = CreateFileW(
      stdin_path.empty() ? L"NUL" : os::windows_path(stdin_path).c_str(),
      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
      nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring wide_cmd = os::to_utf16(cmd);
  const BOOL started =
      CreateProcessW(full, wide_cmd.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     os::to_utf16(path_).c_str(), &si, &pi);
  CloseHandle(out);
  CloseHandle(err);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!started) throw std::runtime_error("cannot start " + program);

  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  RunResult r;
  // A crash ends with an exception code, not an exit status.
  r.status = code <= 255 ? static_cast<int>(code) : -1;
  if (stdout_path.empty()) {
    r.out = read(".stdout");
    DeleteFileW(os::windows_path(out_path).c_str());
  }
  r.err = lf_line_ends(read(".stderr"));
  DeleteFileW(os::windows_path(err_path).c_str());
  return r;
}

}  // namespace testing_support
