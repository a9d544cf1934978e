// Standard output and standard error on Win32 handles, written as raw
// bytes: the write rule already put the CR LF in, and a text-mode stream
// would add a second CR.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "cli/diagnostics.h"
#include "cli/standard_output.h"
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
