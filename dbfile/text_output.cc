#include "dbfile/text_output.h"

#include <algorithm>

#include "dbfile/layout.h"

namespace dbfile {

TextOutput::TextOutput(OutputSink& sink, bool line_buffered,
                       std::size_t capacity)
    : sink_(sink),
      line_buffered_(line_buffered),
      buf_(std::make_unique_for_overwrite<char[]>(
          std::max<std::size_t>(capacity, 16))),
      capacity_(std::max<std::size_t>(capacity, 16)) {}

// Writes out what is held to make room; the inline part took the rest.
char* TextOutput::reserve_slow(std::size_t n) {
  if (!status_.ok()) return nullptr;
  if (capacity_ - len_ < n && !flush().ok()) return nullptr;
  char* p = buf_.get() + len_;
  len_ += n;
  return p;
}

void TextOutput::put(std::string_view text) {
  while (!text.empty()) {
    // Up to the next LF, then that LF as CR LF.
    const std::size_t lf = text.find(kLF);
    const std::size_t run = std::min(text.size(), lf);
    std::size_t done = 0;
    while (done < run) {
      const std::size_t room = std::min(run - done, capacity_ / 2);
      char* p = reserve(room);
      if (p == nullptr) return;
      std::copy_n(text.data() + done, room, p);
      done += room;
    }
    if (lf == std::string_view::npos) return;
    char* p = reserve(2);
    if (p == nullptr) return;
    p[0] = kCR;
    p[1] = kLF;
    text.remove_prefix(lf + 1);
  }
}

Status TextOutput::flush() {
  if (!status_.ok() || len_ == 0) return status_;
  status_ = sink_.write(buf_.get(), len_);
  len_ = 0;
  return status_;
}

}  // namespace dbfile
