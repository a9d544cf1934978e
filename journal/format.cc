#include "journal/format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "dbfile/checksum.h"
#include "dbfile/layout.h"

namespace journal::format {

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

namespace {

// A block of little-endian words, sealed by the XXH3 of the bytes before
// the seal.
class Words {
 public:
  explicit Words(const char* from = nullptr) : bytes_(kBlock, '\0') {
    if (from != nullptr) std::memcpy(bytes_.data(), from, kBlock);
  }
  void set(std::size_t i, std::uint64_t v) {
    for (std::size_t b = 0; b < kWord; ++b) {
      bytes_[kWord * i + b] = static_cast<char>(v >> (8 * b));
    }
  }
  std::uint64_t get(std::size_t i) const {
    std::uint64_t v = 0;
    for (std::size_t b = kWord; b-- > 0;) {
      v = (v << 8) | static_cast<unsigned char>(bytes_[kWord * i + b]);
    }
    return v;
  }
  void seal(std::size_t at) { set(at, sum(at)); }
  bool sealed(std::size_t at) const { return get(at) == sum(at); }
  Block& bytes() { return bytes_; }

 private:
  std::uint64_t sum(std::size_t words) const {
    return dbfile::Checksum::of(std::string_view(bytes_.data(), kWord * words));
  }
  Block bytes_;
};

void put_position(Words& w, std::size_t at, const Position& p) {
  w.set(at + commit::kRead, p.read);
  w.set(at + commit::kWrite, p.write);
  w.set(at + commit::kRecords, p.records);
  w.set(at + commit::kDropped, p.dropped);
}

Position get_position(const Words& w, std::size_t at) {
  return {w.get(at + commit::kRead), w.get(at + commit::kWrite),
          w.get(at + commit::kRecords), w.get(at + commit::kDropped)};
}

std::uint64_t round_up(std::uint64_t n, std::uint64_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

std::uint64_t source_chunks(std::uint64_t span_start, std::uint64_t file_size) {
  if (file_size <= span_start) return 0;
  return (file_size - span_start + kSourceChunk - 1) / kSourceChunk;
}

std::uint64_t source_chunk_end(const Header& h, std::uint64_t offset) {
  if (offset < h.span_start) return h.span_start;
  const std::uint64_t end =
      h.span_start +
      ((offset - h.span_start) / kSourceChunk + 1) * kSourceChunk;
  return std::min(end, h.file_size);
}

std::uint64_t redo_start(const Header& h) {
  return round_up(kTableAt + h.chunks * kWord, 4096);
}

std::uint64_t whole_size(const Header& h) {
  return kTableAt + round_up(h.chunks * kWord, kBlock);
}

Block encode_header(const Header& h, std::uint64_t version) {
  Words w;
  w.set(header::kMagic, kHeaderMagic);
  w.set(header::kVersion, version);
  w.set(header::kNonce, h.nonce);
  w.set(header::kFileSize, h.file_size);
  w.set(header::kHeaderSum, h.header_sum);
  w.set(header::kSpanStart, h.span_start);
  w.set(header::kChunks, h.chunks);
  w.set(header::kTableSum, h.table_sum);
  const std::size_t n = std::min(h.file_name.size(), header::kNameMax);
  w.set(header::kNameLength, n);
  std::memcpy(w.bytes().data() + header::kNameAt, h.file_name.data(), n);
  const std::size_t b = std::min(h.backup_suffix.size(), header::kBackupMax);
  w.set(header::kBackupLength, b);
  std::memcpy(w.bytes().data() + header::kBackupAt, h.backup_suffix.data(), b);
  w.seal(header::kSeal);
  return std::move(w.bytes());
}

Decoded decode_header(const char* block, std::size_t got, Header* h) {
  if (got < kBlock) return Decoded::kDamaged;
  const Words w(block);
  if (w.get(header::kMagic) != kHeaderMagic) return Decoded::kDamaged;
  // Stored by some dbpurge, so a purge may have begun: refused, never
  // taken for damage that advice could mend.
  if (w.get(header::kVersion) != kVersion) return Decoded::kOtherVersion;
  if (!w.sealed(header::kSeal)) return Decoded::kDamaged;
  const std::uint64_t n = w.get(header::kNameLength);
  const std::uint64_t b = w.get(header::kBackupLength);
  if (n > header::kNameMax || b > header::kBackupMax) return Decoded::kDamaged;
  h->nonce = w.get(header::kNonce);
  h->file_size = w.get(header::kFileSize);
  h->header_sum = w.get(header::kHeaderSum);
  h->span_start = w.get(header::kSpanStart);
  h->chunks = w.get(header::kChunks);
  h->table_sum = w.get(header::kTableSum);
  h->file_name.assign(block + header::kNameAt, n);
  h->backup_suffix.assign(block + header::kBackupAt, b);
  if (h->span_start > h->file_size ||
      h->chunks != source_chunks(h->span_start, h->file_size)) {
    return Decoded::kDamaged;
  }
  return Decoded::kWhole;
}

Block encode_commit(const Commit& c, std::uint64_t nonce) {
  Words w;
  w.set(commit::kMagic, kCommitMagic);
  w.set(commit::kNonce, nonce);
  w.set(commit::kSequence, c.sequence);
  put_position(w, commit::kBefore, c.before);
  put_position(w, commit::kAfter, c.after);
  w.set(commit::kRedoOffset, c.redo.offset);
  w.set(commit::kRedoLength, c.redo.length);
  w.set(commit::kRedoSum, c.redo.checksum);
  w.set(commit::kSpanSumBefore, c.span_before);
  w.set(commit::kSpanSumAfter, c.span_after);
  w.set(commit::kSourceHead, c.source_head);
  w.seal(commit::kSeal);
  return std::move(w.bytes());
}

bool decode_commit(const char* block, std::size_t got, std::uint64_t nonce,
                   Commit* c) {
  if (got < kBlock) return false;
  const Words w(block);
  if (w.get(commit::kMagic) != kCommitMagic || !w.sealed(commit::kSeal) ||
      w.get(commit::kNonce) != nonce) {
    return false;
  }
  c->sequence = w.get(commit::kSequence);
  c->before = get_position(w, commit::kBefore);
  c->after = get_position(w, commit::kAfter);
  c->redo = {w.get(commit::kRedoOffset), w.get(commit::kRedoLength),
             w.get(commit::kRedoSum)};
  c->span_before = w.get(commit::kSpanSumBefore);
  c->span_after = w.get(commit::kSpanSumAfter);
  c->source_head = w.get(commit::kSourceHead);
  // Positions that no purge reaches are damage too.
  return c->before.write <= c->before.read && c->after.write <= c->after.read &&
         c->before.read <= c->after.read && c->before.write <= c->after.write;
}

std::string encode_table(const std::vector<std::uint64_t>& sums) {
  std::string out(sums.size() * kWord, '\0');
  for (std::size_t i = 0; i < sums.size(); ++i) {
    for (std::size_t b = 0; b < kWord; ++b) {
      out[i * kWord + b] = static_cast<char>(sums[i] >> (8 * b));
    }
  }
  return out;
}

bool decode_table(const Header& h, const std::string& bytes,
                  std::vector<std::uint64_t>* sums) {
  if (bytes.size() != h.chunks * kWord ||
      dbfile::Checksum::of(bytes) != h.table_sum) {
    return false;
  }
  sums->assign(h.chunks, 0);
  for (std::size_t i = 0; i < sums->size(); ++i) {
    std::uint64_t v = 0;
    for (std::size_t b = kWord; b-- > 0;) {
      v = (v << 8) | static_cast<unsigned char>(bytes[i * kWord + b]);
    }
    (*sums)[i] = v;
  }
  return true;
}

std::uint64_t place_redo(const Header& h, const Redo& last, std::uint64_t n,
                         std::uint64_t usual) {
  const std::uint64_t start = redo_start(h);
  if (last.length == 0 || start + stored_bound(n) <= last.offset) return start;
  return std::max(round_up(last.offset + last.length, kBlock),
                  start + stored_bound(usual));
}

}  // namespace journal::format
