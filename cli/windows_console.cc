// Standard output and standard error on Win32 handles. Into a file or a
// pipe they are written as raw bytes: the write rule already put the
// CR LF in, and a text-mode stream would add a second CR. A console is
// given the text as UTF-16 (WriteConsoleW), which it shows whatever its
// code page; the bytes of UTF-8 it would read in that code page (437 or
// 850 by default), one wrong character for each.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/console_text.h"
#include "cli/diagnostics.h"
#include "cli/output_file.h"
#include "cli/standard_output.h"
#include "io/windows_error.h"
#include "io/windows_io.h"
#include "os/windows_path.h"

namespace cli {

using io::Status;
namespace {

Status write_std(DWORD which, const char* buf, std::size_t n) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE)
    return Status::from_errno(EBADF);
  return io::write_fully(h, buf, n);
}

// True for a console; _isatty is also true for the NUL device.
bool is_console(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

// At most this much UTF-8 goes into one WriteConsoleW: older consoles
// refuse a write much larger.
constexpr std::size_t kConsolePiece = 8192;

// Writes the UTF-8 `text` to the console `h` as UTF-16; a malformed
// byte shows as U+FFFD.
Status write_console(HANDLE h, std::string_view text) {
  while (!text.empty()) {
    std::size_t n = text.size();
    if (n > kConsolePiece) n = utf8_whole_prefix(text.substr(0, kConsolePiece));
    const std::wstring wide = os::to_utf16(text.substr(0, n));
    const wchar_t* p = wide.data();
    auto left = static_cast<DWORD>(wide.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(h, p, left, &written, nullptr)) {
        return io::last_error();
      }
      if (written == 0) return Status::from_errno(EIO);
      p += written;
      left -= written;
    }
    text.remove_prefix(n);
  }
  return Status();
}

}  // namespace

StandardOutput::StandardOutput()
    : terminal_(is_console(GetStdHandle(STD_OUTPUT_HANDLE))) {
  pipe_ = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
  // Nothing here goes through the C runtime's stdout, but keep it binary
  // should anything ever do so.
  (void)_setmode(_fileno(stdout), _O_BINARY);
}

Status StandardOutput::write(const char* buf, std::size_t n) {
  if (!terminal_) return write_std(STD_OUTPUT_HANDLE, buf, n);
  // A character cut at the end of this piece goes out with the next.
  console_tail_.append(buf, n);
  const std::size_t whole = utf8_whole_prefix(console_tail_);
  Status st = write_console(GetStdHandle(STD_OUTPUT_HANDLE),
                            std::string_view(console_tail_).substr(0, whole));
  console_tail_.erase(0, whole);
  return st;
}

// A console takes UTF-8 from us, and shows it converted to UTF-16.
std::string terminal_character_set() {
  return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) ? "UTF-8" : "";
}

namespace {

class StandardError final : public io::Sink {
 public:
  Status write(const char* buf, std::size_t n) override {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (is_console(h)) return write_console(h, std::string_view(buf, n));
    return write_std(STD_ERROR_HANDLE, buf, n);
  }
};

}  // namespace

void write_error_line(std::string_view line) {
  // In the host's line ends, as --help; one write (the buffer has room
  // for a CR before every LF), so that a line from us is never
  // interleaved with another's.
  StandardError sink;
  io::BufferedWriter out(sink, 2 * line.size() + 1);
  out.put_text(line);
  (void)out.flush();
}

}  // namespace cli

namespace cli {

OutputStream::~OutputStream() {
  if (handle_ != nullptr) (void)CloseHandle(handle_);
}

Status OutputStream::open(const std::string& path, bool* opened) {
  *opened = false;
  // Opened as it is, never created or emptied; a file on a disk is left
  // to be written whole, and a name that cannot be opened so (none there,
  // a directory, a read-only file) is its business too.
  HANDLE h = CreateFileW(os::windows_path(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Status();
  if (GetFileType(h) == FILE_TYPE_DISK) {
    CloseHandle(h);
    return Status();
  }
  handle_ = h;
  *opened = true;
  return Status();
}

Status OutputStream::write(const char* buf, std::size_t n) {
  return io::write_fully(static_cast<HANDLE>(handle_), buf, n);
}

Status OutputStream::close() {
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (!CloseHandle(h)) return io::last_error();
  return Status();
}

}  // namespace cli
