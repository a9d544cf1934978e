// Writing into room reserved in a buffer: a position and the room's end.
// A formatter reserves the most its piece can take, derived from what it
// writes, and fills it through a Cursor (io::BufferedWriter::room()). Every
// write is checked against the end, in every build: a bound too small stops
// the program at the write that would pass it, before a byte is copied,
// rather than overwrite what lies beyond. The check is one compare, its
// failure out of line (bench/bench.cc measures what it costs an export).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace io {

// A build for the bench alone, to measure what the check costs: never one
// to ship (bench/CMakeLists.txt makes it).
#if defined(DB_BENCH_UNCHECKED_ROOM)
inline constexpr bool kRoomChecked = false;
#else
inline constexpr bool kRoomChecked = true;
#endif

// Throws std::logic_error, saying that a write wanted `wanted` bytes where
// `left` were left: the caller's bound is wrong, a fault of the program's
// own, which its top level (cli/top_level.h) reports in one line.
[[noreturn, gnu::cold]] void room_overrun(std::size_t wanted, std::size_t left);

class Cursor {
 public:
  // Room for `room` bytes from `begin`.
  Cursor(char* begin, std::size_t room) : p_(begin), end_(begin + room) {}

  void append(std::string_view s) {
    ensure(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void push_back(char c) {
    ensure(1);
    *p_++ = c;
  }
  // Copies `n` bytes from `from` of which only the first `keep` stay: the
  // rest is left as room, to be written over. A copy of a fixed size costs
  // less than one of the exact length; its whole size must fit.
  void append_over(const void* from, std::size_t n, std::size_t keep) {
    ensure(n);
    std::memcpy(p_, from, n);
    p_ += keep;
  }

  // The bytes still free.
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  // False for a cursor over no room at all (BufferedWriter::room() after
  // a failed write).
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void ensure(std::size_t n) const {
    if constexpr (kRoomChecked) {
      if (n > left()) [[unlikely]]
        room_overrun(n, left());
    }
  }

  char* p_;
  char* end_;
};

}  // namespace io
