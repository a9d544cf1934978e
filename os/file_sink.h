// A file as a Sink, written from an offset on (the database file as the
// purge rewrites it), and a writer filled from a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/buffered_writer.h"
#include "io/status.h"
#include "os/file.h"

namespace os {

// A file from `offset` on, each write after the last. What is written is
// handed to the disk as it goes (File::start_writeback), so that the flush
// that ends a batch has little left to wait for: a few MiB at a time, as
// large requests cost the disk less than many small ones.
class FileSink final : public io::Sink {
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
  // The first failed write, or ok.
  const Status& status() const { return status_; }

 private:
  File& file_;
  std::uint64_t start_;
  std::uint64_t offset_;
  std::uint64_t unsent_from_;  // written, not yet handed to the disk
  std::uint64_t writeback_chunk_;
  Status status_;
};

// Appends to `out` the `n` bytes of `file` from `offset`. A failed read is
// returned and stops the writer too: what it holds is incomplete.
io::Status append_from(io::BufferedWriter& out, File& file,
                       std::uint64_t offset, std::uint64_t n);

}  // namespace os
