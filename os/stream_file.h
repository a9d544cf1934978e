// A File over a stream read in order, such as standard input: what both
// platforms share of it. Never written; a read before where the stream
// stands fails, and the bytes before a later offset (the header block)
// are read and dropped.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "os/file.h"

namespace os {

class StreamFile : public File {
 public:
  Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                 std::size_t* got) override {
    *got = 0;
    if (offset < position_) return Status::from_errno(ESPIPE);
    char skip[4096];
    while (position_ < offset) {
      const std::uint64_t ahead = offset - position_;
      const std::size_t want =
          ahead < sizeof skip ? static_cast<std::size_t>(ahead) : sizeof skip;
      std::size_t passed = 0;
      Status st = read_counted(skip, want, &passed);
      if (!st.ok() || passed == 0) return st;
    }
    return read_counted(buf, n, got);
  }
  Status write_at(std::uint64_t /*offset*/, const char* /*buf*/,
                  std::size_t /*n*/) override {
    return Status::from_errno(EBADF);
  }
  Status sync() override { return Status(); }
  Status touch() override { return Status::from_errno(EBADF); }
  Status lock(LockKind /*kind*/,
              const std::function<void()>& /*on_wait*/) override {
    return Status();
  }
  // The stream is the process's, not ours to close.
  Status close() override { return Status(); }

 protected:
  // Reads up to `n` of the stream's next bytes; `*got` 0 at its end.
  virtual Status read_some(char* buf, std::size_t n, std::size_t* got) = 0;

 private:
  Status read_counted(char* buf, std::size_t n, std::size_t* got) {
    Status st = read_some(buf, n, got);
    if (st.ok()) position_ += *got;
    return st;
  }

  std::uint64_t position_ = 0;
};

}  // namespace os
