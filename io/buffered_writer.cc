#include "io/buffered_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace io {

void room_overrun(std::size_t wanted, std::size_t left) {
  char what[96];
  std::snprintf(what, sizeof what,
                "internal error: a write of %zu bytes into reserved room of "
                "%zu",
                wanted, left);
  throw std::logic_error(what);
}

BufferedWriter::BufferedWriter(Sink& sink, std::size_t capacity,
                               bool line_buffered)
    : sink_(sink),
      line_buffered_(line_buffered),
      capacity_(std::max<std::size_t>(capacity, 64)),
      // Not zeroed: only bytes put into it are ever written.
      buf_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

// Writes out what is held to make room; the inline part took the rest.
char* BufferedWriter::reserve_slow(std::size_t n) {
  if (!status_.ok()) return nullptr;
  if (n > capacity_) {
    // More than the buffer holds: a caller's mistake, refused rather than
    // written past the buffer's end.
    status_ = Status::from_errno(EINVAL);
    return nullptr;
  }
  if (capacity_ - len_ < n && !drain().ok()) return nullptr;
  char* p = buf_.get() + len_;
  len_ += n;
  return p;
}

void BufferedWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), capacity_);
    char* p = reserve(n);
    if (p == nullptr) return;
    std::memcpy(p, bytes.data(), n);
    bytes.remove_prefix(n);
  }
}

void BufferedWriter::fill(char c, std::uint64_t n) {
  while (n > 0) {
    const auto k =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, capacity_));
    char* p = reserve(k);
    if (p == nullptr) return;
    std::memset(p, c, k);
    n -= k;
  }
}

void BufferedWriter::put_text(std::string_view text) {
  while (!text.empty()) {
    // Up to the next LF, then that LF as kLineEnd.
    const std::size_t lf = text.find('\n');
    append(text.substr(0, lf));
    if (lf == std::string_view::npos) return;
    append(kLineEnd);
    text.remove_prefix(lf + 1);
  }
}

Status BufferedWriter::drain() {
  if (!status_.ok() || len_ == 0) return status_;
  status_ = sink_.write_buffer(&buf_, len_, capacity_);
  len_ = 0;
  return status_;
}

Status BufferedWriter::flush() {
  if (drain().ok()) status_ = sink_.wait();
  return status_;
}

}  // namespace io
