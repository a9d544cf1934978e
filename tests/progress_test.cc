// The progress meter against a clock of the test's own: when it shows,
// what it shows, how it erases itself, and how seldom it looks.
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::uint64_t kMB = 1000 * 1000;

struct Meter {
  explicit Meter(cli::ProgressStyle style)
      : progress(
            "dbx", "sp.dat", style,
            [this](std::string_view s) { written.emplace_back(s); },
            [this] {
              ++looks;
              return now;
            }) {}
  // Moves the clock on to `t` after the start and tells `done`.
  void at(nanoseconds t, std::uint64_t done) {
    now = t;
    progress.update(done);
  }
  std::string all() const {
    std::string s;
    for (const std::string& w : written) s += w;
    return s;
  }

  nanoseconds now{};
  int looks = 0;
  std::vector<std::string> written;
  cli::Progress progress;
};

TEST(Progress, InPlaceAfterASecondRedrawnAndErased) {
  Meter m(cli::ProgressStyle::kInPlace);
  m.progress.expect(1000 * kMB);
  m.at(milliseconds(0), 0);
  m.at(milliseconds(900), 300 * kMB);
  EXPECT_EQ(m.all(), "") << "short work stays silent";
  m.at(seconds(2), 500 * kMB);
  ASSERT_EQ(m.written.size(), 1u);
  EXPECT_EQ(m.written[0], "\rdbx: 50%, 250 MB/s, 0:02 left");
  m.at(milliseconds(2100), 510 * kMB);
  EXPECT_EQ(m.written.size(), 1u) << "no more than a few times a second";
  // A shorter line covers what the longer one left.
  m.progress.expect(0);
  m.at(milliseconds(2300), 600 * kMB);
  ASSERT_EQ(m.written.size(), 2u);
  EXPECT_EQ(m.written[1],
            std::string("\rdbx: 600 MB, 261 MB/s") + std::string(8, ' '));
  m.progress.finish();
  ASSERT_EQ(m.written.size(), 3u);
  EXPECT_EQ(m.written[2], "\r" + std::string(21, ' ') + "\r");
  m.at(seconds(10), 900 * kMB);
  EXPECT_EQ(m.written.size(), 3u) << "nothing after the end";
}

// Erased for other text, drawn again after it, with the call that lets
// the text's own line end first.
TEST(Progress, ClearedForOtherTextAndDrawnAgain) {
  Meter m(cli::ProgressStyle::kInPlace);
  int ends = 0;
  m.progress.before_drawing([&] { ++ends; });
  m.progress.expect(100 * kMB);
  m.at(seconds(0), 0);
  m.at(seconds(1), 10 * kMB);
  EXPECT_EQ(ends, 1);
  m.progress.clear();
  m.progress.clear();  // nothing stands: nothing written
  ASSERT_EQ(m.written.size(), 2u);
  EXPECT_EQ(m.written[1],
            "\r" + std::string(m.written[0].size() - 1, ' ') + "\r");
  m.at(seconds(2), 20 * kMB);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(m.written.back(), "\rdbx: 20%, 10 MB/s, 0:08 left");
}

TEST(Progress, PlainLinesAtMostOneASecondWithTheFile) {
  Meter m(cli::ProgressStyle::kLines);
  m.progress.expect(4000 * kMB);
  m.at(seconds(0), 0);
  m.at(milliseconds(1000), 100 * kMB);
  m.at(milliseconds(1500), 150 * kMB);
  m.at(milliseconds(2000), 200 * kMB);
  m.progress.finish();
  EXPECT_EQ(m.all(),
            "dbx: sp.dat: 2%, 100 MB/s, 0:39 left\n"
            "dbx: sp.dat: 5%, 100 MB/s, 0:38 left\n");
}

// The clock is read once a step of bytes, and never with nothing to show.
TEST(Progress, LooksAtTheClockOnlyEveryStep) {
  Meter shown(cli::ProgressStyle::kInPlace);
  Meter none(cli::ProgressStyle::kNone);
  for (Meter* m : {&shown, &none}) {
    const int before = m->looks;
    for (std::uint64_t done = 0; done < 8 * cli::Progress::kLookEvery;
         done += 512) {
      m->progress.update(done);
    }
    m->looks -= before;
  }
  EXPECT_EQ(shown.looks, 8);
  EXPECT_EQ(none.looks, 0);
  EXPECT_EQ(none.all(), "");
}

TEST(Progress, Units) {
  const std::pair<std::uint64_t, const char*> bytes[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 kB"},
      {9949, "9.9 kB"},
      {9950, "10 kB"},
      {310 * kMB, "310 MB"},
      {999499, "999 kB"},
      {999500, "1.0 MB"},
      {4200 * kMB, "4.2 GB"},
      {~std::uint64_t{0}, "18 EB"},
  };
  for (const auto& [n, want] : bytes) EXPECT_EQ(cli::shown_bytes(n), want) << n;
  const std::pair<std::uint64_t, const char*> times[] = {
      {0, "0:00"}, {12, "0:12"}, {600, "10:00"}, {3723, "1:02:03"}};
  for (const auto& [s, want] : times) {
    EXPECT_EQ(cli::shown_duration(s), want) << s;
  }
}

}  // namespace
