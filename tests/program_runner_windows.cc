// The program runner on Win32: CreateProcess in the scratch directory,
// standard output and standard error captured in files, byte for byte.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "tests/program_runner.h"

namespace testing_support {
namespace {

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
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw std::runtime_error("cannot create " + path);
  return h;
}

}  // namespace

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::string name = "dbtest." + std::to_string(GetCurrentProcessId()) +
                             "." + std::to_string(counter++);
    const std::filesystem::path p = base / name;
    if (CreateDirectoryA(p.string().c_str(), nullptr)) {
      path_ = p.generic_string();
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS)
      throw std::runtime_error("mkdir");
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Read-only files would stop the removal.
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(path_, ec)) {
    SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

bool ScratchDir::exists(const std::string& name) const {
  return GetFileAttributesA(file(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

RunResult ScratchDir::run(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::string& stdout_path) const {
  // The program's path may come as a Unix-style absolute path; make it a
  // full path of this system before the child runs elsewhere.
  char full[MAX_PATH];
  const DWORD len = GetFullPathNameA(program.c_str(), MAX_PATH, full, nullptr);
  if (len == 0 || len >= MAX_PATH)
    throw std::runtime_error("path of " + program);

  std::string cmd;
  append_quoted(cmd, full);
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
  HANDLE in =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                  OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(full, cmd.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, path_.c_str(), &si, &pi);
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
    DeleteFileA(out_path.c_str());
  }
  r.err = read(".stderr");
  DeleteFileA(err_path.c_str());
  return r;
}

}  // namespace testing_support
