// Writing into room reserved in a buffer: a position and the room left.
// A formatter reserves the most its piece can take, derived from what it
// writes, and fills it through a Cursor (io::BufferedWriter::room()). Every
// write is checked against the room's end, in every build: a bound too
// small stops the program at the write that would pass it, before a byte
// is copied, rather than overwrite what lies beyond. The check is one test
// a write, its failure out of line (bench/bench.cc measures what it costs);
// append_all() writes many pieces under one test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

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

// What Cursor::append_all() writes: a char or a string_view.
template <typename T>
concept Piece = std::is_same_v<T, char> || std::is_same_v<T, std::string_view>;

class Cursor {
 public:
  // Room for `room` bytes from `begin`.
  Cursor(char* begin, std::size_t room)
      : p_(begin), left_(static_cast<std::ptrdiff_t>(room)) {}

  void append(std::string_view s) {
    take(s.size());
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void push_back(char c) {
    take(1);
    *p_++ = c;
  }
  // Writes the pieces, each a std::string_view or a char, one after the
  // other, checked once for all of them: the size checked is summed from
  // the very pieces that are copied, so that no copy can pass it. A row
  // written so costs one test, not one for each quote and separator.
  template <Piece... Pieces>
  void append_all(const Pieces&... pieces) {
    take((size_of(pieces) + ... + std::size_t{0}));
    (put(pieces), ...);
  }
  // Copies `n` bytes from `from` of which only the first `keep` (at most
  // `n`) stay: the rest is left as room, to be written over. A copy of a
  // fixed size costs less than one of the exact length; its whole size
  // must fit.
  void append_over(const void* from, std::size_t n, std::size_t keep) {
    take(n);
    std::memcpy(p_, from, n);
    keep = std::min(keep, n);
    p_ += keep;
    left_ += static_cast<std::ptrdiff_t>(n - keep);
  }

  // The bytes still free.
  std::size_t left() const { return static_cast<std::size_t>(left_); }
  // False for a cursor over no room at all (BufferedWriter::room() after
  // a failed write).
  explicit operator bool() const { return p_ != nullptr; }

 private:
  static constexpr std::size_t size_of(char /*c*/) { return 1; }
  static constexpr std::size_t size_of(std::string_view s) { return s.size(); }
  // Into room already taken.
  void put(char c) { *p_++ = c; }
  void put(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }

  // The room left is counted down, and a write that would take it below
  // zero refused before it copies a byte: the subtraction the count needs
  // anyway sets the sign that the check tests (no compare of its own).
  // Where a room's size is known at compile time (the listing's line),
  // the compiler follows the count and drops the checks it can prove.
  void take(std::size_t n) {
    left_ -= static_cast<std::ptrdiff_t>(n);
    if constexpr (kRoomChecked) {
      if (left_ < 0) [[unlikely]] {
        left_ += static_cast<std::ptrdiff_t>(n);  // nothing was written
        room_overrun(n, left());
      }
    }
  }

  char* p_;
  std::ptrdiff_t left_;  // a room is never 2^63 bytes
};

}  // namespace io
