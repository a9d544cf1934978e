// The meter of long work on standard error: on a terminal one line
// redrawn in place and erased at the end, so that the terminal shows what
// it showed before; elsewhere, when asked, plain lines. Never on standard
// output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dbfile/slot_pass.h"
#include "io/progress.h"
#include "io/status.h"
#include "os/file.h"

namespace cli {

// What the command line asked: --progress, --no-progress (the last of
// them), or neither.
enum class ProgressAsked { kDefault, kShow, kHide };

enum class ProgressStyle {
  kNone,
  kInPlace,  // a terminal: one line, redrawn a few times a second
  kLines,    // anywhere else: a line at most once a second
};

// The take() of --progress and --no-progress in a program's table
// (cli/option_parser.h), into its Options' `progress`: the last stands.
template <ProgressAsked kAsked, typename Options>
std::string ask_progress(Options& options,
                         std::optional<std::string_view> /*value*/) {
  options.progress = kAsked;
  return {};
}

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal();

// The style for standard error: in place on a terminal unless hidden;
// elsewhere lines when asked for, else none. Where `by_default` is false,
// none unless asked for.
ProgressStyle progress_style(ProgressAsked asked, bool by_default = true);

// "310 MB/s" and "4.2 GB": decimal units, two or three figures.
std::string shown_bytes(std::uint64_t n);
// "0:12", "1:02:03": hours only past the first.
std::string shown_duration(std::uint64_t seconds);

class Progress final : public io::Progress {
 public:
  // Time as the meter reads it; tests hand it a clock of their own.
  using Clock = std::function<std::chrono::nanoseconds()>;
  // Where its text goes: standard error, each piece in one write.
  using Write = std::function<void(std::string_view)>;

  // Nothing is shown before the run has lasted a second from here (so
  // that short work stays silent); the rate counts from the first
  // update(). `prog` starts each line; `what`, the file, only the plain
  // lines, which a log keeps. Writes through cli::write_error_line()
  // and reads the steady clock unless given others.
  Progress(std::string prog, std::string what, ProgressStyle style,
           Write write = {}, Clock clock = {});
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Called before the line is drawn where none stands: what shares the
  // terminal ends its own line there first.
  void before_drawing(std::function<void()> call) {
    before_drawing_ = std::move(call);
  }
  // Whether it shows anything at all.
  bool shows() const { return style_ != ProgressStyle::kNone; }
  // Erases the line that stands on the terminal, if one does, before
  // other text goes there; the next look draws it again.
  void clear();
  // The work is over: the line erased, and nothing shown after.
  void finish();

  // How often it looks at the clock: each time this many more bytes are
  // done.
  static constexpr std::uint64_t kLookEvery = std::uint64_t{1} << 20;

 private:
  void reached(std::uint64_t done) override;
  std::string text(std::uint64_t done, std::chrono::nanoseconds now) const;

  std::string prog_;
  std::string what_;
  ProgressStyle style_;
  Write write_;
  Clock clock_;
  std::function<void()> before_drawing_;
  std::chrono::nanoseconds born_{};
  std::chrono::nanoseconds began_{};
  std::chrono::nanoseconds shown_at_{};
  bool began_at_all_ = false;
  bool shown_once_ = false;
  std::size_t standing_ = 0;  // the width of the line on the terminal
};

// Tells `progress` the bytes a pass over `slots` of `file` reads as the
// total, where it shows: the look at the file's size that costs is made
// only then, and a failure of it is the file's. A pipe's size, 0, is no
// total.
io::Status expect_pass_over(Progress& progress, os::File& file,
                            const dbfile::Selection& slots);

}  // namespace cli
