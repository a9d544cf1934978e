#include "purge/redo_form.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "dbfile/layout.h"

namespace purge {

using dbfile::File;
using io::BufferedWriter;
using io::Status;

namespace {

constexpr std::uint64_t kSpaces8 = 0x2020202020202020u;
constexpr std::size_t kMaxCount = 10;  // LEB128 bytes of a 64-bit count

std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The end of the run of spaces that begins at `p`.
const char* run_end(const char* p, const char* end) {
  while (end - p >= 8 && load8(p) == kSpaces8) p += 8;
  while (p < end && *p == dbfile::kSpace) ++p;
  return p;
}

// The first run of at least kMinSpaceRun spaces in [p, end), or end. Any
// such run holds eight spaces from some p + 8k on, so only those are
// looked at before the run is measured.
const char* find_run(const char* p, const char* end, const char** stop) {
  const char* const from = p;
  while (end - p >= 8) {
    if (load8(p) != kSpaces8) {
      p += 8;
      continue;
    }
    const char* begin = p;
    while (begin > from && begin[-1] == dbfile::kSpace) --begin;
    const char* after = run_end(p + 8, end);
    if (static_cast<std::size_t>(after - begin) >= kMinSpaceRun) {
      *stop = after;
      return begin;
    }
    p = after;
  }
  return end;
}

void put_count(BufferedWriter& out, std::uint64_t v) {
  char* p = out.reserve(kMaxCount);
  if (p == nullptr) return;
  std::size_t n = 0;
  do {
    auto b = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
    if (v != 0) b |= 0x80;
    p[n++] = static_cast<char>(b);
  } while (v != 0);
  out.unreserve(kMaxCount - n);
}

// The stored form, read a block at a time.
class StoredReader {
 public:
  StoredReader(File& from, std::uint64_t offset, std::uint64_t n,
               std::size_t block)
      : from_(from),
        next_(offset),
        left_(n),
        block_(std::max<std::size_t>(block, 64)),
        buf_(std::make_unique_for_overwrite<char[]>(block_)) {}

  bool at_end() const { return pos_ == len_ && left_ == 0; }
  const Status& status() const { return status_; }

  bool count(std::uint64_t* v) {
    *v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ == len_ && !refill()) return false;
      const auto b = static_cast<unsigned char>(buf_[pos_++]);
      *v |= std::uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;  // too long for a count
  }

  // Appends the next `n` bytes to `out`.
  bool copy(std::uint64_t n, BufferedWriter& out) {
    while (n > 0) {
      if (pos_ == len_ && !refill()) return false;
      const auto k =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      out.append(std::string_view(buf_.get() + pos_, k));
      pos_ += k;
      n -= k;
    }
    return true;
  }

 private:
  bool refill() {
    if (left_ == 0 || !status_.ok()) return false;
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, block_));
    std::size_t got = 0;
    status_ = from_.read_at(next_, buf_.get(), want, &got);
    if (!status_.ok()) return false;
    if (got == 0) {
      // It shrank.
      status_ = Status::from_errno(EIO).blamed_on(io::Culprit::kJournal);
      return false;
    }
    next_ += got;
    left_ -= got;
    pos_ = 0;
    len_ = got;
    return true;
  }

  File& from_;
  std::uint64_t next_;
  std::uint64_t left_;
  std::size_t block_;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  Status status_;
};

}  // namespace

std::uint64_t stored_bound(std::uint64_t n) {
  // A piece whose spaces are a run takes no more than its bytes; one
  // without is the last, or holds more than kWaiting bytes.
  return n + 2 * kMaxCount * (n / SpaceRunEncoder::kWaiting + 2);
}

void SpaceRunEncoder::piece(const char* literal, std::size_t n,
                            std::uint64_t spaces) {
  put_count(out_, waiting_n_ + n);
  out_.append(std::string_view(waiting_, waiting_n_));
  waiting_n_ = 0;
  out_.append(std::string_view(literal, n));
  put_count(out_, spaces);
}

Status SpaceRunEncoder::write(const char* buf, std::size_t n) {
  const char* p = buf;
  const char* const end = buf + n;
  while (p < end) {
    const char* stop = end;
    const char* run = find_run(p, end, &stop);
    if (run == end) break;
    piece(p, static_cast<std::size_t>(run - p),
          static_cast<std::uint64_t>(stop - run));
    p = stop;
  }
  const auto tail = static_cast<std::size_t>(end - p);
  if (waiting_n_ + tail <= kWaiting) {
    std::memcpy(waiting_ + waiting_n_, p, tail);
    waiting_n_ += tail;
  } else {
    piece(p, tail, 0);
  }
  return out_.status();
}

Status SpaceRunEncoder::finish() {
  if (waiting_n_ > 0) piece(nullptr, 0, 0);
  return out_.status();
}

Status decode_space_runs(File& from, std::uint64_t offset, std::uint64_t stored,
                         std::uint64_t length, BufferedWriter& out,
                         std::size_t block) {
  StoredReader in(from, offset, stored, block);
  std::uint64_t done = 0;
  bool whole = true;
  while (whole && !in.at_end()) {
    std::uint64_t literal = 0;
    std::uint64_t spaces = 0;
    whole =
        in.count(&literal) && literal <= length - done && in.copy(literal, out);
    done += literal;
    whole = whole && in.count(&spaces) && spaces <= length - done;
    if (whole) {
      out.fill(dbfile::kSpace, spaces);
      done += spaces;
    }
    if (!out.status().ok()) return out.status();
  }
  if (!in.status().ok()) return in.status();
  if (!whole || done != length) {
    return Status::because("the journal's redo data is damaged")
        .blamed_on(io::Culprit::kJournal);
  }
  return {};
}

}  // namespace purge
