// How a batch's kept bytes are stored as redo data in the journal: runs
// of spaces, which fill most of a slot of this file, are stored as their
// length, so that a batch through the journal writes its bytes close to
// once rather than twice.
//
// The stored form is set out in purge/journal_format.h. A short literal
// tail of one buffer waits for the next, so that the stored form is never
// much longer than the bytes it holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbfile/file.h"
#include "io/buffered_writer.h"
#include "io/status.h"

namespace purge {

// Spaces in a row shorter than this are stored as they are.
inline constexpr std::size_t kMinSpaceRun = 16;

// The most that `n` bytes can take stored.
std::uint64_t stored_bound(std::uint64_t n);

// Stores what it is given into `out`, in the form above; finish() stores
// what waits.
class SpaceRunEncoder final : public io::Sink {
 public:
  explicit SpaceRunEncoder(io::BufferedWriter& out) : out_(out) {}
  io::Status write(const char* buf, std::size_t n) override;
  io::Status finish();

  // How long a literal tail may wait for the next buffer.
  static constexpr std::size_t kWaiting = 4096;

 private:
  // Stores the waiting bytes and `n` more literal bytes, then `spaces`.
  void piece(const char* literal, std::size_t n, std::uint64_t spaces);
  io::BufferedWriter& out_;
  char waiting_[kWaiting] = {};
  std::size_t waiting_n_ = 0;
};

// Appends to `out` the bytes stored at `offset` in `from`, `stored` bytes
// in the form above, which must come to `length` bytes. Reads in pieces
// of `block` bytes. A stored form that does not is the journal's failure.
io::Status decode_space_runs(dbfile::File& from, std::uint64_t offset,
                             std::uint64_t stored, std::uint64_t length,
                             io::BufferedWriter& out, std::size_t block);

}  // namespace purge
