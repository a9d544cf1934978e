// The one buffered writer: for the database file (at an offset that moves
// on), standard output and standard error alike. The write rule (each LF out as
// CR LF) lives here: kLineEnd is what a LF becomes, put_text() applies it,
// and code that makes lines in place (the listing's) copies kLineEnd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "io/cursor.h"
#include "io/status.h"

namespace io {

// What each LF of text goes out as: CR LF, the MS-DOS line end.
inline constexpr std::string_view kLineEnd = "\r\n";

// Where the bytes go.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all `n` bytes, or fails.
  virtual Status write(const char* buf, std::size_t n) = 0;

  // Writes the first `n` bytes of `*buf`, a buffer of `capacity` bytes.
  // A sink that writes in the background keeps the buffer and puts
  // another one of at least `capacity` bytes in its place; its failure
  // may come from a later call. By default the same as write().
  virtual Status write_buffer(std::unique_ptr<char[]>* buf, std::size_t n,
                              std::size_t /*capacity*/) {
    return write(buf->get(), n);
  }
  // Waits until all that was handed over is written; the first failure.
  virtual Status wait() { return {}; }
};

// Takes every byte and keeps none: for a writer whose bytes only a sink
// between counts or sums (the purge's planning, the blank batch's sum).
class NullSink final : public Sink {
 public:
  Status write(const char* /*buf*/, std::size_t /*n*/) override {
    return Status();
  }
};

class BufferedWriter {
 public:
  // With `line_buffered`, end_line() writes out at once, for a terminal.
  // The sink must outlive the writer.
  explicit BufferedWriter(Sink& sink, std::size_t capacity,
                          bool line_buffered = false);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Room for `n` bytes (at most the capacity) at the end of the buffer,
  // which the caller fills completely; nullptr after a failed write.
  char* reserve(std::size_t n) {
    if (capacity_ - len_ < n || !status_.ok()) return reserve_slow(n);
    char* p = buf_.get() + len_;
    len_ += n;
    return p;
  }
  // The most that one reserve() may ask for.
  std::size_t capacity() const { return capacity_; }
  // Gives back the last `n` reserved bytes, left unfilled.
  void unreserve(std::size_t n) { len_ -= n; }

  // Room for at most `bound` bytes (at most the capacity) at the end of
  // the buffer, to be written through the cursor, for a piece whose
  // greatest size is known; keep() then gives back what it left. A null
  // cursor (false) after a failed write.
  Cursor room(std::size_t bound) {
    char* const p = reserve(bound);
    if (p == nullptr) return Cursor(nullptr, 0);
    return Cursor(p, bound);
  }
  void keep(const Cursor& room) { unreserve(room.left()); }

  // Appends `bytes` exactly.
  void append(std::string_view bytes);
  // Appends `n` copies of `c`.
  void fill(char c, std::uint64_t n);
  // Appends `text` under the write rule: each LF as kLineEnd.
  void put_text(std::string_view text);

  // Marks the end of a unit of output (a listing line, the message).
  void end_line() {
    if (line_buffered_) flush();
  }

  // Stops the writer with the failure `st` (of what fills it, say): what
  // it holds is incomplete, and every later call fails with `st`.
  void stop(const Status& st) {
    if (status_.ok()) status_ = st;
  }

  // Writes out what is held, and waits for the sink to have written it.
  // After the first failure every call fails.
  Status flush();
  const Status& status() const { return status_; }

 private:
  char* reserve_slow(std::size_t n);
  // Hands what is held to the sink, to make room.
  Status drain();

  Sink& sink_;
  bool line_buffered_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
  Status status_;
};

}  // namespace io
