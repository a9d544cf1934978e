#include "cli/progress.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "cli/diagnostics.h"

namespace cli {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Short work stays silent.
constexpr nanoseconds kQuiet = seconds(1);
// A terminal is redrawn a few times a second, a log gets a line a second.
constexpr nanoseconds kRedraw = std::chrono::milliseconds(200);
constexpr nanoseconds kLine = seconds(1);
// Below this a rate is guesswork.
constexpr nanoseconds kRateAfter = std::chrono::milliseconds(500);

nanoseconds steady_now() {
  return std::chrono::duration_cast<nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::string two_digits(std::uint64_t n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

ProgressStyle progress_style(ProgressAsked asked, bool by_default) {
  if (asked == ProgressAsked::kHide) return ProgressStyle::kNone;
  if (asked == ProgressAsked::kDefault && !by_default) {
    return ProgressStyle::kNone;
  }
  if (standard_error_is_terminal()) return ProgressStyle::kInPlace;
  return asked == ProgressAsked::kShow ? ProgressStyle::kLines
                                       : ProgressStyle::kNone;
}

std::string shown_bytes(std::uint64_t n) {
  if (n < 1000) return std::to_string(n) + " B";
  static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(n) / 1000;
  std::size_t i = 0;
  while (v >= 999.5 && i + 1 < std::size(kUnits)) {
    v /= 1000;
    ++i;
  }
  const auto tenths = static_cast<std::uint64_t>(std::llround(v * 10));
  const std::string figure =
      tenths < 100
          ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)
          : std::to_string(static_cast<std::uint64_t>(std::llround(v)));
  return figure + " " + kUnits[i];
}

std::string shown_duration(std::uint64_t s) {
  const std::uint64_t h = s / 3600;
  const std::uint64_t m = s / 60 % 60;
  std::string out =
      h > 0 ? std::to_string(h) + ":" + two_digits(m) : std::to_string(m);
  return out + ":" + two_digits(s % 60);
}

Progress::Progress(std::string prog, std::string what, ProgressStyle style,
                   Write write, Clock clock)
    : prog_(std::move(prog)),
      what_(std::move(what)),
      style_(style),
      write_(write ? std::move(write) : Write(write_error_line)),
      clock_(clock ? std::move(clock) : Clock(steady_now)),
      born_(clock_()) {
  if (style_ == ProgressStyle::kNone) due(kNever);
}

Progress::~Progress() { clear(); }

void Progress::clear() {
  if (standing_ == 0) return;
  write_("\r" + std::string(standing_, ' ') + "\r");
  standing_ = 0;
}

void Progress::finish() {
  clear();
  style_ = ProgressStyle::kNone;
  due(kNever);
}

void Progress::reached(std::uint64_t done) {
  due(done > kNever - kLookEvery ? kNever : done + kLookEvery);
  const nanoseconds now = clock_();
  if (!began_at_all_) {
    began_at_all_ = true;
    began_ = now;
  }
  if (now - born_ < kQuiet) return;
  const bool in_place = style_ == ProgressStyle::kInPlace;
  if (shown_once_ && now - shown_at_ < (in_place ? kRedraw : kLine)) return;
  shown_once_ = true;
  shown_at_ = now;
  const std::string line = text(done, now);
  if (standing_ == 0 && before_drawing_) before_drawing_();
  if (in_place) {
    // Spaces over what a longer line left.
    const std::size_t width = line.size();
    write_("\r" + line +
           std::string(standing_ > width ? standing_ - width : 0, ' '));
    standing_ = std::max<std::size_t>(width, 1);
  } else {
    write_(line + "\n");
  }
}

// "dbpurge: 42%, 310 MB/s, 0:12 left"; the rate and the time left once
// there is a rate to tell, and without a total the bytes done instead of
// a share.
std::string Progress::text(std::uint64_t done, nanoseconds now) const {
  std::string s = prog_ + ": ";
  if (style_ == ProgressStyle::kLines) s += what_ + ": ";
  const std::uint64_t total = this->total();
  if (total > 0) {
    const std::uint64_t share =
        done >= total
            ? 100
            : static_cast<std::uint64_t>(static_cast<double>(done) * 100 /
                                         static_cast<double>(total));
    s += std::to_string(share) + "%";
  } else {
    s += shown_bytes(done);
  }
  const nanoseconds spent = now - began_;
  if (spent < kRateAfter || done == 0) return s;
  const double rate =
      static_cast<double>(done) / std::chrono::duration<double>(spent).count();
  s += ", " + shown_bytes(static_cast<std::uint64_t>(rate)) + "/s";
  if (total > done) {
    const double left = static_cast<double>(total - done) / rate;
    // Days away is no estimate worth showing.
    if (left < 100.0 * 3600) {
      s += ", " + shown_duration(static_cast<std::uint64_t>(std::ceil(left))) +
           " left";
    }
  }
  return s;
}

io::Status expect_pass_over(Progress& progress, os::File& file,
                            const dbfile::Selection& slots) {
  if (!progress.shows()) return {};
  os::FileFacts facts;
  io::Status st = file.facts(&facts);
  if (st.ok()) progress.expect(dbfile::bytes_to_read(slots, facts.size));
  return st;
}

}  // namespace cli
