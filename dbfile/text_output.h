// Text written to standard output under the write rule (each LF out as
// CR LF), held in one large buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "dbfile/status.h"

namespace dbfile {

// Where the text goes: standard output (cli/standard_output.h), or a
// test's memory.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all `n` bytes, or fails.
  virtual Status write(const char* buf, std::size_t n) = 0;
};

inline constexpr std::size_t kOutputBufferSize = std::size_t{64} * 1024;

class TextOutput {
 public:
  // With `line_buffered`, end_line() writes out at once, for a terminal.
  TextOutput(OutputSink& sink, bool line_buffered,
             std::size_t capacity = kOutputBufferSize);
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  // Room for `n` bytes (at most the capacity) at the end of the buffer,
  // which the caller fills completely; nullptr after a failed write.
  char* reserve(std::size_t n) {
    if (capacity_ - len_ < n || !status_.ok()) return reserve_slow(n);
    char* p = buf_.get() + len_;
    len_ += n;
    return p;
  }
  // Gives back the last `n` reserved bytes, left unfilled.
  void unreserve(std::size_t n) { len_ -= n; }

  // Appends `text` under the write rule.
  void put(std::string_view text);

  // Marks the end of a unit of output (a listing line, the message).
  void end_line() {
    if (line_buffered_) flush();
  }

  // Writes out what is held. After the first failure every call fails.
  Status flush();
  const Status& status() const { return status_; }

 private:
  char* reserve_slow(std::size_t n);

  OutputSink& sink_;
  bool line_buffered_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_;
  std::size_t len_ = 0;
  Status status_;
};

}  // namespace dbfile
