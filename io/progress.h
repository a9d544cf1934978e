// How far long work has come, told as it goes, for a meter to show
// (cli/progress.h). The work calls update() as often as for each record:
// it is one compare until the meter's next look is due, so that a meter
// costs nothing measurable and none() costs nothing at all.
#pragma once

#include <cstdint>
#include <limits>

namespace io {

class Progress {
 public:
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The bytes the work will have done at its end, as far as it knows so
  // far; told again as it learns more. 0: not known.
  void expect(std::uint64_t total) {
    // A meter that looks no more is left alone: none() is shared by every
    // thread, and so is never written.
    if (due_ != kNever) total_ = total;
  }
  // `done` of them done: never fewer than last time.
  void update(std::uint64_t done) {
    if (done >= due_) reached(done);
  }

  // Shows nothing, for work that was given no meter.
  static Progress& none();

  // The due() of a meter that looks no more.
  static constexpr std::uint64_t kNever =
      std::numeric_limits<std::uint64_t>::max();

 protected:
  Progress() = default;
  ~Progress() = default;

  // `done` has reached due(): the meter looks, and sets the next due().
  virtual void reached(std::uint64_t done) = 0;
  void due(std::uint64_t at) { due_ = at; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t due_ = 0;
  std::uint64_t total_ = 0;
};

namespace detail {
class NoProgress final : public Progress {
 public:
  NoProgress() { due(kNever); }

 private:
  void reached(std::uint64_t /*done*/) override {}
};
}  // namespace detail

inline Progress& Progress::none() {
  static detail::NoProgress silent;
  return silent;
}

}  // namespace io
