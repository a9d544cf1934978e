// Standard output as a sink for the programs' text.
#pragma once

#include <cstddef>
#include <string>

#include "cli/background_sink.h"
#include "io/buffered_writer.h"
#include "io/status.h"

namespace cli {

// Standard output's buffer.
inline constexpr std::size_t kOutputBufferSize = std::size_t{64} * 1024;

// Standard output, switched to binary where the platform would translate.
// A Windows console is written UTF-16, converted from the UTF-8 given.
class StandardOutput final : public io::Sink {
 public:
  StandardOutput();
  // True when standard output is a terminal (a console on Windows).
  bool is_terminal() const { return terminal_; }
  // The size of buffer to write out in: larger for a pipe made larger.
  std::size_t write_size() const { return write_size_; }
  // The sink to write through: into a pipe or a socket, where a write
  // copies the bytes into the system while the reader waits, a second
  // thread writes while the next buffer is made; anywhere else this.
  io::Sink& sink() {
    if (pipe_) return background_;
    return *this;
  }
  io::Status write(const char* buf, std::size_t n) override;

 private:
  bool terminal_;
  bool pipe_ = false;
  std::size_t write_size_ = cli::kOutputBufferSize;
  // The start of a UTF-8 character cut at the end of a write, for the
  // next (a Windows console only).
  std::string console_tail_;
  // Last, so that it is gone before what it writes through.
  BackgroundSink background_{*this};
};

// The character set of the terminal, as iconv names it, or "" where it
// is not known (it then takes ASCII alone): on POSIX the character set of
// the locale the environment names (LC_ALL, LC_CTYPE, LANG; setlocale is
// called for LC_CTYPE); on Windows "UTF-8" whenever standard output is a
// console, whatever its code page, as the text reaches it in UTF-16.
std::string terminal_character_set();

}  // namespace cli
