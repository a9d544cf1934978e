#include "dbfile/record_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dbfile/scan.h"

namespace dbfile {

RecordReader::RecordReader(File& file, std::uint64_t offset,
                           std::size_t block_size)
    : file_(file),
      capacity_(std::max(block_size, kSlotSize)),
      block_offset_(offset),
      position_(offset) {
  // Not zeroed: only bytes read into it are ever looked at.
  block_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

void RecordReader::seek(std::uint64_t offset) {
  holding_ = false;
  len_ = 0;
  pos_ = 0;
  block_offset_ = offset;
  position_ = offset;
  file_end_ = false;
  data_end_ = false;
  status_ = Status();
}

void RecordReader::hold_from(std::uint64_t offset) {
  holding_ = offset >= block_offset_ && offset <= position_;
  hold_offset_ = offset;
}

bool RecordReader::held(std::uint64_t from, std::uint64_t to,
                        std::string_view* bytes) const {
  if (from < block_offset_ || from > to || to > position_) return false;
  *bytes = std::string_view(block_.get() + (from - block_offset_), to - from);
  return true;
}

// Makes at least `want` bytes available at pos_, unless the file ends
// first. Keeps the bytes not yet looked at (and those held) and reads
// behind them.
bool RecordReader::fill(std::size_t want) {
  if (len_ - pos_ >= want || file_end_) return true;
  std::size_t keep = pos_;
  if (holding_) {
    keep = static_cast<std::size_t>(hold_offset_ - block_offset_);
    if (capacity_ - (len_ - keep) < want) {
      holding_ = false;  // no room for both: the holder copies from the file
      keep = pos_;
    }
  }
  if (keep > 0) {
    std::memmove(block_.get(), block_.get() + keep, len_ - keep);
    block_offset_ += keep;
    pos_ -= keep;
    len_ -= keep;
  }
  while (len_ - pos_ < want) {
    std::size_t got = 0;
    Status st = file_.read_at(block_offset_ + len_, block_.get() + len_,
                              capacity_ - len_, &got);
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

namespace {

#if defined(DBFILE_HAVE_AVX2_SCAN)
const bool kAvx2 = cpu_has_avx2();
#endif

std::size_t scan_slot(const char* p) {
#if defined(DBFILE_HAVE_AVX2_SCAN)
  if (kAvx2) return slot_form_avx2(p);
#endif
  return slot_form(p);
}

}  // namespace

bool RecordReader::read(Record* rec) {
  if (data_end_ || !status_.ok()) return false;
  if (len_ - pos_ < kSlotSize && !fill(kSlotSize)) return false;
  const std::uint64_t begin = block_offset_ + pos_;
  // A slot that keeps to the layout is shown where it lies in the block:
  // 512 characters, or 510 and CR LF (whose CR becomes the record's LF).
  if (len_ - pos_ >= kSlotSize) {
    char* p = block_.get() + pos_;
    const std::size_t size = scan_slot(p);
    if (size != 0) {
      if (size < kSlotSize) p[kSlotSize - 2] = kLF;
      pos_ += kSlotSize;
      position_ = begin + kSlotSize;
      *rec = Record{std::string_view(p, size), begin, position_, true, true};
      return true;
    }
  }
  return read_slow(rec, begin);
}

// Any other record, a character run at a time, into scratch_.
bool RecordReader::read_slow(Record* rec, std::uint64_t begin) {
  std::size_t n = 0;
  std::uint64_t crs = 0;
  bool after_cr = false;  // the last byte taken was a CR
  bool crlf = false;      // the record ends in CR LF
  bool lf = false;
  while (n < kMaxRecord) {
    if (pos_ == len_) {
      if (!fill(1)) return false;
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
    if (run > 0) after_cr = false;
    if (run == k) continue;
    const char c = p[run];
    if (c == kCR) {
      ++pos_;
      ++crs;
      after_cr = true;
    } else if (c == kLF) {
      ++pos_;
      scratch_[n++] = kLF;
      lf = true;
      crlf = after_cr;
      break;
    } else {  // SUB: the data ends here; the SUB itself is not consumed.
      data_end_ = true;
      break;
    }
  }
  if (n == 0) {
    data_end_ = true;
    return false;
  }
  scratch_[n] = '\0';
  position_ = block_offset_ + pos_;
  const bool plain = lf ? (crs == 1 && crlf) : crs == 0;
  *rec = Record{std::string_view(scratch_, n), begin, position_, plain};
  return true;
}

RecordWriter::RecordWriter(File& file, std::uint64_t offset,
                           std::size_t block_size)
    : file_(file),
      capacity_(std::max(block_size, 2 * kSlotSize)),
      offset_(offset) {
  block_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

// Room for `n` more bytes of one record, writing out what is held first
// when they would not fit; nullptr after a failed write.
char* RecordWriter::reserve(std::size_t n) {
  if (!status_.ok()) return nullptr;
  if (capacity_ - len_ < n && !flush().ok()) return nullptr;
  char* p = block_.get() + len_;
  len_ += n;
  return p;
}

Status RecordWriter::write_record(std::string_view chars) {
  const std::size_t n = chars.size();
  const bool ends_lf = n > 0 && chars[n - 1] == kLF;
  // A LF ends a record, so one read under the rules has at most its last;
  // memchr looks for any other one faster than a count could.
  if (n < 2 || std::memchr(chars.data(), kLF, n - 1) == nullptr) {
    char* p = reserve(n + (ends_lf ? 1 : 0));
    if (p == nullptr) return status_;
    std::memcpy(p, chars.data(), n);
    if (ends_lf) {
      p[n - 1] = kCR;
      p[n] = kLF;
    }
    return status_;
  }
  const std::size_t lfs =
      static_cast<std::size_t>(std::count(chars.begin(), chars.end(), kLF));
  char* p = reserve(n + lfs);
  if (p == nullptr) return status_;
  for (char c : chars) {
    if (c == kLF) *p++ = kCR;
    *p++ = c;
  }
  return status_;
}

Status RecordWriter::write_bytes(std::string_view bytes) {
  if (bytes.size() > capacity_) {
    // More than the block holds: written out on its own, after what is held.
    if (!flush().ok()) return status_;
    status_ = file_.write_at(offset_, bytes.data(), bytes.size());
    if (status_.ok()) offset_ += bytes.size();
    return status_;
  }
  char* p = reserve(bytes.size());
  if (p == nullptr) return status_;
  std::memcpy(p, bytes.data(), bytes.size());
  return status_;
}

Status RecordWriter::write_slots(std::string_view slots) {
  while (!slots.empty() && status_.ok()) {
    // As many whole slots as the block has room for, at least one.
    std::size_t room = (capacity_ - len_) / kSlotSize * kSlotSize;
    if (room == 0) {
      if (!flush().ok()) break;
      room = capacity_ / kSlotSize * kSlotSize;
    }
    const std::size_t n = std::min(room, slots.size());
    char* p = block_.get() + len_;
    std::memcpy(p, slots.data(), n);
    len_ += n;
    // Shown in place, a CR LF slot's CR reads as LF; on disk it is a CR.
    for (std::size_t at = kSlotSize - 1; at < n; at += kSlotSize) {
      if (p[at] == kLF) p[at - 1] = kCR;
    }
    slots.remove_prefix(n);
  }
  return status_;
}

Status RecordWriter::write_blank(std::size_t n) {
  char* p = reserve(n);
  if (p == nullptr) return status_;
  std::memset(p, kSpace, n);
  return status_;
}

Status RecordWriter::copy_from_file(std::uint64_t from, std::uint64_t n) {
  if (!status_.ok()) return status_;
  // A record larger than the block goes out in block-sized pieces.
  while (n > 0) {
    const std::size_t piece =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, capacity_));
    if (capacity_ - len_ < piece && !flush().ok()) return status_;
    std::size_t done = 0;
    while (done < piece) {
      std::size_t got = 0;
      Status st = file_.read_at(from + done, block_.get() + len_ + done,
                                piece - done, &got);
      if (!st.ok()) return st;
      if (got == 0) return Status::from_errno(EIO);  // the file shrank
      done += got;
    }
    len_ += piece;
    from += piece;
    n -= piece;
  }
  return status_;
}

Status RecordWriter::flush() {
  if (!status_.ok() || len_ == 0) return status_;
  status_ = file_.write_at(offset_, block_.get(), len_);
  if (status_.ok()) {
    offset_ += len_;
    len_ = 0;
  }
  return status_;
}

}  // namespace dbfile
