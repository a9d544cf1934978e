// Standard output and standard error on Win32 handles, written as raw
// bytes: the write rule already put the CR LF in, and a text-mode stream
// would add a second CR.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "cli/diagnostics.h"
#include "cli/output_file.h"
#include "cli/standard_output.h"
#include "dbfile/windows_error.h"
#include "dbfile/windows_io.h"

namespace cli {

using dbfile::Status;
namespace {

Status write_std(DWORD which, const char* buf, std::size_t n) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return Status::from_errno(EBADF);
  return dbfile::write_fully(h, buf, n);
}

// True for a console; _isatty is also true for the NUL device.
bool is_console(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

StandardOutput::StandardOutput() : terminal_(is_console(STD_OUTPUT_HANDLE)) {
  pipe_ = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
  // Nothing here goes through the C runtime's stdout, but keep it binary
  // should anything ever do so.
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

Status StandardOutput::write(const char* buf, std::size_t n) {
  return write_std(STD_OUTPUT_HANDLE, buf, n);
}

bool terminal_takes_utf8() { return GetConsoleOutputCP() == CP_UTF8; }

void write_error_line(std::string_view line) {
  // One write, so that a line from us is never interleaved with another's.
  (void)write_std(STD_ERROR_HANDLE, line.data(), line.size());
}

}  // namespace cli

namespace cli {

OutputFile::~OutputFile() {
  if (handle_ != nullptr) (void)CloseHandle(handle_);
}

Status OutputFile::open(const std::string& path,
                        const dbfile::FileIdentity& database) {
  const auto failed = [] {
    return Status::from_errno(dbfile::errno_from_win32(GetLastError()));
  };
  // Not truncated on opening: it may be the database under another name.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed();
  handle_ = h;
  regular_ = GetFileType(h) == FILE_TYPE_DISK;
  if (!regular_) return Status();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return failed();
  if (info.dwVolumeSerialNumber == database.device &&
      ((std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow) ==
          database.inode) {
    return Status::because(kOutputIsDatabase);
  }
  if (!SetEndOfFile(h)) return failed();  // at its start: emptied
  return Status();
}

Status OutputFile::write(const char* buf, std::size_t n) {
  return dbfile::write_fully(static_cast<HANDLE>(handle_), buf, n);
}

Status OutputFile::close() {
  Status st;
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (regular_ && !FlushFileBuffers(h)) {
    st = Status::from_errno(dbfile::errno_from_win32(GetLastError()));
  }
  if (!CloseHandle(h)) {
    st.update(Status::from_errno(dbfile::errno_from_win32(GetLastError())));
  }
  return st;
}

}  // namespace cli
