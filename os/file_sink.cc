/*
 * Moves bytes between files and buffered writers, keeping its own offsets and passing the first
 * failure on.
 */
#include "os/file_sink.h"

#include <algorithm>
#include <cerrno>

#include "os/read_fully.h"

namespace os {

using io::Status;

Status FileSink::write(const char* buf, std::size_t n) {
  Status st = file_.write_at(offset_, buf, n);
  if (st.ok()) {
    offset_ += n;
    // With 4 MiB chunks, writes of 3 and 2 MiB go to the disk as one 5 MiB request.
    if (offset_ - unsent_from_ >= writeback_chunk_) {
      st = file_.start_writeback(unsent_from_, offset_ - unsent_from_);
      unsent_from_ = offset_;
    }
  }
  status_.update(st);
  return st;
}

Status append_from(io::BufferedWriter& out, File& file, std::uint64_t offset,
                   std::uint64_t n) {
  while (n > 0 && out.status().ok()) {
    // No piece exceeds the writer's capacity, so a long range takes several rounds.
    const auto k =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, out.capacity()));
    char* p = out.reserve(k);
    if (p == nullptr) break;
    std::size_t got = 0;
    Status st = read_fully(file, offset, p, k, &got);
    if (st.ok() && got < k) st = Status::from_errno(EIO);  // it shrank
    if (!st.ok()) {
      // Gives back the whole piece, even the bytes that were read, before the writer is stopped.
      out.unreserve(k);
      out.stop(st);
      return st;
    }
    offset += k;
    n -= k;
  }
  return out.status();
}

}  // namespace os
