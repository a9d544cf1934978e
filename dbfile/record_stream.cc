#include "dbfile/record_stream.h"
#include "os/file_sink.h"

#include <algorithm>
#include <cstring>

#include "dbfile/scan.h"

namespace dbfile {

RecordReader::RecordReader(os::File& file, std::uint64_t offset,
                           std::size_t block_size, std::uint64_t bound)
    : file_(file),
      capacity_(std::max(block_size, kSlotSize)),
      // Not zeroed: only bytes read into it are ever looked at.
      block_(std::make_unique_for_overwrite<char[]>(capacity_)),
      block_offset_(offset),
      bound_(bound) {}

bool RecordReader::bytes(std::uint64_t from, std::uint64_t to,
                         std::string_view* out) const {
  if (from < block_offset_ || from > to || to > block_offset_ + pos_) {
    return false;
  }
  // Both ends lie in the block, so the length fits a size_t.
  *out = std::string_view(block_.get() + (from - block_offset_),
                          static_cast<std::size_t>(to - from));
  return true;
}

// Makes at least `want` bytes available at pos_, unless the file ends
// first. Keeps the bytes from `keep` on (the record being read), unless
// they leave no room, and reads behind them.
bool RecordReader::fill(std::size_t want, std::size_t keep) {
  if (len_ - pos_ >= want || file_end_) return true;
  if (capacity_ - (len_ - keep) < want) keep = pos_;
  if (keep > 0) {
    std::memmove(block_.get(), block_.get() + keep, len_ - keep);
    block_offset_ += keep;
    pos_ -= keep;
    len_ -= keep;
  }
  while (len_ - pos_ < want) {
    const std::uint64_t at = block_offset_ + len_;
    std::size_t room = capacity_ - len_;
    // Up to the bound, or a slot past it: a record that runs on past its
    // slot is still read whole.
    const std::uint64_t stop = at < bound_ ? bound_ - at : kSlotSize;
    if (stop < room) room = static_cast<std::size_t>(stop);
    std::size_t got = 0;
    const io::Status st = file_.read_at(at, block_.get() + len_, room, &got);
    if (!st.ok()) {
      status_ = st;
      return false;
    }
    if (got == 0) {
      file_end_ = true;
      break;
    }
    len_ += got;
  }
  return true;
}

bool RecordReader::read(Record* rec) {
  if (data_end_ || !status_.ok()) return false;
  if (len_ - pos_ < kSlotSize && !fill(kSlotSize, pos_)) return false;
  const std::uint64_t begin = block_offset_ + pos_;
  // A slot that keeps to the layout is shown where it lies in the block:
  // 512 characters, or 510 and CR LF.
  if (len_ - pos_ >= kSlotSize) {
    const char* p = block_.get() + pos_;
    const std::size_t size = slot_form(p);
    if (size == kSlotSize) {
      pos_ += kSlotSize;
      *rec = Record{begin, begin + kSlotSize, std::string_view(p, size), false};
      return true;
    }
    if (size != 0) {
      pos_ += kSlotSize;
      *rec = Record{begin, begin + kSlotSize,
                    std::string_view(p, kSlotSize - 2), true};
      return true;
    }
  }
  return read_slow(rec, begin);
}

// Any other record, a character run at a time, into scratch_.
bool RecordReader::read_slow(Record* rec, std::uint64_t begin) {
  std::size_t n = 0;
  bool lf = false;
  while (n < kMaxRecord) {
    if (pos_ == len_) {
      // Keeps the record's bytes while they fit, for move_range().
      const std::size_t keep =
          begin >= block_offset_
              ? static_cast<std::size_t>(begin - block_offset_)
              : pos_;
      if (!fill(1, keep)) return false;
      if (pos_ == len_) {
        data_end_ = true;
        break;
      }
    }
    const char* p = block_.get() + pos_;
    const std::size_t k = std::min(len_ - pos_, kMaxRecord - n);
    const std::size_t run = find_special(p, k);
    std::memcpy(scratch_ + n, p, run);
    n += run;
    pos_ += run;
    if (run == k) continue;
    const char c = p[run];
    if (c == kCR) {
      ++pos_;
    } else if (c == kLF) {
      ++pos_;
      lf = true;
      break;
    } else {  // SUB: the data ends here; the SUB itself is not consumed.
      data_end_ = true;
      break;
    }
  }
  if (n == 0 && !lf) {
    data_end_ = true;
    return false;
  }
  *rec = Record{begin, block_offset_ + pos_, std::string_view(scratch_, n), lf};
  return true;
}

io::Status move_range(const RecordReader& reader, std::uint64_t from,
                      std::uint64_t to, io::BufferedWriter& out) {
  std::string_view bytes;
  if (reader.bytes(from, to, &bytes)) {
    out.append(bytes);
    return out.status();
  }
  return os::append_from(out, reader.file(), from, to - from);
}

}  // namespace dbfile
