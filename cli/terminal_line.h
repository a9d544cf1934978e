// Standard output and standard error meeting on one terminal.
#pragma once

#include <string_view>

#include "io/buffered_writer.h"
#include "io/status.h"

namespace cli {

// Output whose every line starts with its line end, as the listing's
// do. On a terminal the last line is ended before a diagnostic and when
// the run ends, so that the diagnostic or the prompt starts a line of its
// own. Redirected, the output stays as scripts know it: no final line end.
class TerminalLine {
 public:
  // `out` must outlive this.
  TerminalLine(io::BufferedWriter& out, bool terminal)
      : out_(out), terminal_(terminal) {}

  // Writes `text` through out.put_text(). Its line end is left out where
  // end() has just ended the line on a terminal, or `text` was one that
  // ended its own: no empty line after a diagnostic.
  void put(std::string_view text) {
    if (ended_ && !text.empty() && text.front() == '\n') text.remove_prefix(1);
    out_.put_text(text);
    if (!text.empty()) {
      open_ = text.back() != '\n';
      ended_ = terminal_ && !open_;
    }
  }
  // Says that something was written to the writer by another.
  void wrote(bool something) {
    open_ = open_ || something;
    ended_ = ended_ && !something;
  }
  // Ends the last line on a terminal and flushes; the writer's status.
  io::Status end() {
    if (terminal_ && open_) {
      out_.put_text("\n");
      ended_ = true;
    }
    open_ = false;
    return out_.flush();
  }

 private:
  io::BufferedWriter& out_;
  bool terminal_;
  bool open_ = false;   // something stands on the last line
  bool ended_ = false;  // end() ended it, and nothing came since
};

}  // namespace cli
