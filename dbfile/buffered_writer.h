// The one buffered writer: for the database file (at an offset that moves
// on) and for standard output alike. The write rule (each LF out as
// CR LF) lives here: kLineEnd is what a LF becomes, put_text() applies it,
// and code that makes lines in place (the listing's) copies kLineEnd.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/status.h"

namespace dbfile {

// What each LF of text goes out as.
inline constexpr char kLineEndBytes[] = {kCR, kLF};
inline constexpr std::string_view kLineEnd(kLineEndBytes, sizeof kLineEndBytes);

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

// A file from `offset` on, each write after the last. What is written is
// handed to the disk as it goes (File::start_writeback), so that the flush
// that ends a batch has little left to wait for: a few MiB at a time, as
// large requests cost the disk less than many small ones.
class FileSink final : public Sink {
 public:
  static constexpr std::uint64_t kWritebackChunk = std::uint64_t{4} << 20;

  FileSink(File& file, std::uint64_t offset,
           std::uint64_t writeback_chunk = kWritebackChunk)
      : file_(file),
        start_(offset),
        offset_(offset),
        unsent_from_(offset),
        writeback_chunk_(writeback_chunk) {}
  Status write(const char* buf, std::size_t n) override;
  // How many bytes it has written.
  std::uint64_t written() const { return offset_ - start_; }
  // The first failed write, or ok: tells a writer's failure to write
  // from a failure to read what it was given.
  const Status& status() const { return status_; }

 private:
  File& file_;
  std::uint64_t start_;
  std::uint64_t offset_;
  std::uint64_t unsent_from_;  // written, not yet handed to the disk
  std::uint64_t writeback_chunk_;
  Status status_;
};

inline constexpr std::size_t kDefaultBlockSize = std::size_t{256} * 1024;
// Standard output's buffer.
inline constexpr std::size_t kOutputBufferSize = std::size_t{64} * 1024;

class BufferedWriter {
 public:
  // With `line_buffered`, end_line() writes out at once, for a terminal.
  // The sink must outlive the writer.
  explicit BufferedWriter(Sink& sink, std::size_t capacity = kDefaultBlockSize,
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
  // Gives back the last `n` reserved bytes, left unfilled.
  void unreserve(std::size_t n) { len_ -= n; }

  // Appends `bytes` exactly.
  void append(std::string_view bytes);
  // Appends `n` copies of `c`.
  void fill(char c, std::uint64_t n);
  // Appends `n` bytes read from `file` at `offset`. A failed read is
  // returned and stops the writer too: what it holds is incomplete.
  Status append_from(File& file, std::uint64_t offset, std::uint64_t n);
  // Appends `text` under the write rule: each LF as kLineEnd.
  void put_text(std::string_view text);

  // Marks the end of a unit of output (a listing line, the message).
  void end_line() {
    if (line_buffered_) flush();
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

}  // namespace dbfile
