/*
 * Turns the journal's header and commits into fixed-size blocks and back, shortens long runs of
 * spaces, and works out where the table and the redo lie. A block is filled word by word and then
 * sealed with a checksum; decoding checks size, magic and seal before it takes other fields, then
 * refuses values that contradict each other. Encoder and decoder share one stream form: a
 * literal's length, its bytes, a count of spaces, and so on in turn. stored_bound() limits what
 * that form takes, and place_redo() relies on it to keep a new redo off the last one.
 */
#include "journal/format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dbfile/layout.h"
#include "journal/checksum.h"
#include "os/path.h"

namespace journal::format {

using io::BufferedWriter;
using io::Status;

namespace {

// Eight ASCII spaces, which read the same in either byte order.
constexpr std::uint64_t kSpaces8 = 0x2020202020202020u;
// Nine bytes carry 63 bits, so the 64th needs a tenth.
constexpr std::size_t kMaxCount = 10;  // LEB128 bytes of a 64-bit count

// Copies the bytes out, as `p` may have any alignment.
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
    // The run may have begun inside a step already skipped: one from offset 5 is first noticed at
    // 8, and walking back recovers the 3 spaces before. The walk stops at `from`, where this
    // search's bytes begin.
    const char* begin = p;
    while (begin > from && begin[-1] == dbfile::kSpace) --begin;
    const char* after = run_end(p + 8, end);
    if (static_cast<std::size_t>(after - begin) >= kMinSpaceRun) {
      *stop = after;
      return begin;
    }
    // A run under the minimum stays part of the literal, and the search goes on at the first byte
    // after it.
    p = after;
  }
  return end;
}

// Reserves room for the longest count and gives back what is left. Seven bits go out at a time,
// lowest first, with the top bit set on all bytes but the last: 300 becomes 0xAC 0x02, and 0 still
// takes one byte.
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

}  // namespace

std::uint64_t stored_bound(std::uint64_t n) {
  // A piece whose spaces are a run takes no more than its bytes; one
  // without is the last, or holds more than kWaiting bytes.
  return n + 2 * kMaxCount * (n / SpaceRunEncoder::kWaiting + 2);
}

// The bytes held back by earlier writes come before `literal`, so both go out as one literal under
// one count. `spaces` may be 0, but its count is written all the same, since the decoder takes
// literal and space counts strictly in turn.
void SpaceRunEncoder::piece(const char* literal, std::size_t n,
                            std::uint64_t spaces) {
  put_count(out_, waiting_n_ + n);
  out_.append(std::string_view(waiting_, waiting_n_));
  waiting_n_ = 0;
  out_.append(std::string_view(literal, n));
  put_count(out_, spaces);
}

// Each run found closes a piece together with the literal before it. What follows the last run is
// held in waiting_ where it fits, so that a run in a later write can end the same literal;
// otherwise it goes out with a space count of 0.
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

// Must follow the last write(), or the bytes still held never reach out_. It does not flush out_,
// and a second call in a row adds nothing.
Status SpaceRunEncoder::finish() {
  if (waiting_n_ > 0) piece(nullptr, 0, 0);
  return out_.status();
}

// Takes a count that is complete, as a literal's length or as spaces in turn. Spaces are made here
// and come off left_ at once; a literal's bytes come off in feed() as they are copied. A literal
// of length 0 simply lets the next count be one of spaces.
bool SpaceRunDecoder::counted() {
  const std::uint64_t v = count_;
  count_ = 0;
  shift_ = 0;
  in_count_ = false;
  if (v > left_) return false;  // past the batch's length
  if (at_literal_) {
    literal_ = v;
  } else {
    out_.fill(dbfile::kSpace, v);
    left_ -= v;
  }
  at_literal_ = !at_literal_;
  return true;
}

// The input may be cut anywhere, even inside a count: literal_, count_ and shift_ carry the state
// over to the next call. Once ok_ is false the loop reads nothing more.
bool SpaceRunDecoder::feed(const char* buf, std::size_t n) {
  const char* p = buf;
  const char* const end = buf + n;
  while (ok_ && p < end) {
    if (literal_ > 0) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(
          literal_, static_cast<std::uint64_t>(end - p)));
      out_.append(std::string_view(p, k));
      p += k;
      literal_ -= k;
      left_ -= k;
      continue;
    }
    const auto b = static_cast<unsigned char>(*p++);
    // The tenth byte comes at shift 63, where just its lowest bit still fits into 64; an eleventh
    // would come at shift 70.
    if (shift_ >= 64 || (shift_ == 63 && (b & 0x7Eu) != 0)) {
      ok_ = false;  // too long for a count
      break;
    }
    in_count_ = true;
    count_ |= std::uint64_t{b & 0x7Fu} << shift_;
    shift_ += 7;
    if ((b & 0x80) == 0) ok_ = counted();
  }
  return ok_ && out_.status().ok();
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
  // Sums the words before `at`, so it must run after the last of them is set.
  void seal(std::size_t at) { set(at, sum(at)); }
  bool sealed(std::size_t at) const { return get(at) == sum(at); }
  Block& bytes() { return bytes_; }

 private:
  std::uint64_t sum(std::size_t words) const {
    return journal::Checksum::of(
        std::string_view(bytes_.data(), kWord * words));
  }
  Block bytes_;
};

void put_position(Words& w, std::size_t at, const Position& p) {
  w.set(at + commit::kRead, p.read);
  w.set(at + commit::kWrite, p.write);
  w.set(at + commit::kRecords, p.records);
  w.set(at + commit::kDropped, p.dropped);
}

// The values stand in the order read, write, records, dropped, which Position's own members must
// match.
Position get_position(const Words& w, std::size_t at) {
  return {w.get(at + commit::kRead), w.get(at + commit::kWrite),
          w.get(at + commit::kRecords), w.get(at + commit::kDropped)};
}

// Divides rather than masks, so `to` need not be a power of two. With `to` 4096, 4097 gives 8192
// and 4096 stays.
std::uint64_t round_up(std::uint64_t n, std::uint64_t to) {
  return (n + to - 1) / to * to;
}

}  // namespace

// A last block that is only partly filled counts as one. The early return also keeps an empty span
// from counting the block it would start in.
std::uint64_t table_blocks(std::uint64_t span_start, std::uint64_t file_size) {
  if (file_size <= span_start) return 0;
  return (file_size + kFileBlock - 1) / kFileBlock - first_block(span_start);
}

// Aligns the offset in the journal itself, whereas whole_size() pads just the table's length, to
// kBlock.
std::uint64_t redo_start(const Header& h) {
  return round_up(kTableAt + h.blocks * kWord, 4096);
}

std::uint64_t whole_size(const Header& h) {
  return kTableAt + round_up(h.blocks * kWord, kBlock);
}

// Splits each file block that has a cut strictly inside it, clipped to [from, to); blocks without
// one yield nothing. Were kFileBlock 100, the range 0 to 250 with cuts 130, 160 and 230 would give
// 100-130, 130-160, 160-200, 200-230 and 230-250. The sums are left 0.
std::vector<Edge> pieces(std::uint64_t from, std::uint64_t to,
                         std::vector<std::uint64_t> cuts) {
  // Sorted, so that the inner loop moves `at` only forward and `done` can skip further cuts in a
  // block already split.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Edge> out;
  std::uint64_t done = 0;  // the blocks before this are split already
  for (const std::uint64_t cut : cuts) {
    const std::uint64_t block = cut / kFileBlock * kFileBlock;
    if (cut % kFileBlock == 0 || cut < from || cut >= to || block < done) {
      continue;
    }
    const std::uint64_t end = std::min(block + kFileBlock, to);
    std::uint64_t at = std::max(block, from);
    for (const std::uint64_t c : cuts) {
      if (c > at && c < end) {
        out.push_back({at, c, 0});
        at = c;
      }
    }
    out.push_back({at, end, 0});
    done = block + kFileBlock;
  }
  return out;
}

Block encode_header(const Header& h, std::uint64_t version) {
  Words w;
  w.set(header::kMagic, kHeaderMagic);
  w.set(header::kVersion, version);
  w.set(header::kNonce, h.nonce);
  w.set(header::kFileSize, h.file_size);
  w.set(header::kHeaderSum, h.header_sum);
  w.set(header::kSpanStart, h.span_start);
  w.set(header::kBlocks, h.blocks);
  w.set(header::kTableSum, h.table_sum);
  w.set(header::kBatchLimit, h.batch_limit);
  w.set(header::kDevice, h.device);
  w.set(header::kInode, h.inode);
  w.set(header::kStartRecords, h.start_records);
  w.set(header::kStartEdge, h.start_edge);
  // Callers store only what fits(): a name cut short would name another
  // file.
  const std::size_t n = std::min(h.file_name.size(), header::kNameMax);
  w.set(header::kNameLength, n);
  std::memcpy(w.bytes().data() + header::kNameAt, h.file_name.data(), n);
  const std::size_t b = std::min(h.backup_suffix.size(), header::kBackupMax);
  w.set(header::kBackupLength, b);
  std::memcpy(w.bytes().data() + header::kBackupAt, h.backup_suffix.data(), b);
  // Comes last: a sealed word changed after this would make decode_header() report damage.
  w.seal(header::kSeal);
  // bytes() gives a reference to a member, which a plain return would copy.
  return std::move(w.bytes());
}

// `*h` may be partly filled when the answer is kDamaged, so its fields count only with kWhole.
Decoded decode_header(const char* block, std::size_t got, Header* h) {
  if (got < kBlock) return Decoded::kDamaged;
  const Words w(block);
  // A seal that fails is damage whatever the version word says: a flipped
  // bit there must not pass for another dbpurge's journal.
  if (w.get(header::kMagic) != kHeaderMagic || !w.sealed(header::kSeal)) {
    return Decoded::kDamaged;
  }
  // Stored by some dbpurge, so a purge may have begun: refused, never
  // taken for damage that advice could mend.
  if (w.get(header::kVersion) != kVersion) return Decoded::kOtherVersion;
  const std::uint64_t n = w.get(header::kNameLength);
  const std::uint64_t b = w.get(header::kBackupLength);
  if (n > header::kNameMax || b > header::kBackupMax) return Decoded::kDamaged;
  h->nonce = w.get(header::kNonce);
  h->file_size = w.get(header::kFileSize);
  h->header_sum = w.get(header::kHeaderSum);
  h->span_start = w.get(header::kSpanStart);
  h->blocks = w.get(header::kBlocks);
  h->table_sum = w.get(header::kTableSum);
  h->batch_limit = w.get(header::kBatchLimit);
  h->device = w.get(header::kDevice);
  h->inode = w.get(header::kInode);
  h->start_records = w.get(header::kStartRecords);
  h->start_edge = w.get(header::kStartEdge);
  // Both bounded above by their maxima.
  h->file_name.assign(block + header::kNameAt, static_cast<std::size_t>(n));
  h->backup_suffix.assign(block + header::kBackupAt,
                          static_cast<std::size_t>(b));
  // A name, never a path: only the file's own directory is looked in.
  if (h->file_name.empty() ||
      std::any_of(h->file_name.begin(), h->file_name.end(),
                  [](char c) { return c == '\0' || os::is_separator(c); })) {
    return Decoded::kDamaged;
  }
  // The block count must be the one that the span and file size yield, so that redo_start() and
  // whole_size() rest on a table length that agrees with them.
  if (h->span_start > h->file_size || h->span_start < kBlock ||
      h->blocks != table_blocks(h->span_start, h->file_size) ||
      h->batch_limit == 0) {
    return Decoded::kDamaged;
  }
  return Decoded::kWhole;
}

bool fits(const Header& h) {
  return h.file_name.size() <= header::kNameMax &&
         h.backup_suffix.size() <= header::kBackupMax;
}

// The nonce binds the commit to one journal: decode_commit() refuses a block that carries another,
// even if its seal holds.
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
  const std::size_t edges = std::min(c.edges.size(), commit::kMaxEdges);
  w.set(commit::kEdgeCount, edges);
  // An edge takes three words, begin, end and sum, so edge 2 lies at kEdges + 6 to kEdges + 8.
  for (std::size_t i = 0; i < edges; ++i) {
    w.set(commit::kEdges + 3 * i, c.edges[i].begin);
    w.set(commit::kEdges + 3 * i + 1, c.edges[i].end);
    w.set(commit::kEdges + 3 * i + 2, c.edges[i].sum);
  }
  w.seal(commit::kSeal);
  return std::move(w.bytes());
}

// As in decode_header(), the output may be partly filled when this returns false.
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
  const std::uint64_t edges = w.get(commit::kEdgeCount);
  // Checked before the loop, which would otherwise read words past the edges' own room.
  if (edges > commit::kMaxEdges) return false;
  c->edges.clear();
  for (std::size_t i = 0; i < edges; ++i) {
    const Edge e{w.get(commit::kEdges + 3 * i),
                 w.get(commit::kEdges + 3 * i + 1),
                 w.get(commit::kEdges + 3 * i + 2)};
    // The order is tested first, so the subtraction cannot wrap. An edge is never empty and never
    // longer than one file block.
    if (e.begin >= e.end || e.end - e.begin > kFileBlock) return false;
    c->edges.push_back(e);
  }
  // Positions that no purge reaches are damage too; so are ranges that
  // wrap.
  const Redo& r = c->redo;
  return c->before.write <= c->before.read && c->after.write <= c->after.read &&
         c->before.read <= c->after.read && c->before.write <= c->after.write &&
         r.offset <= UINT64_MAX - r.length;
}

// Lowest byte first whatever the host's order, as Words::set() does: 0x0102 is stored as 02 01 and
// then zeros.
void put_word(char* to, std::uint64_t v) {
  for (std::size_t b = 0; b < kWord; ++b)
    to[b] = static_cast<char>(v >> (8 * b));
}

std::uint64_t get_word(const char* from) {
  std::uint64_t v = 0;
  for (std::size_t b = kWord; b-- > 0;) {
    v = (v << 8) | static_cast<unsigned char>(from[b]);
  }
  return v;
}

// Picks a place that leaves the last redo whole: the start if the new one, at its greatest stored
// size, ends before the last begins, else somewhere after the last.
std::uint64_t place_redo(const Header& h, const Redo& last, std::uint64_t n,
                         std::uint64_t usual) {
  const std::uint64_t start = redo_start(h);
  if (last.length == 0 || start + stored_bound(n) <= last.offset) return start;
  // Also leaves room at the start for a redo of the usual size. With start 8192, a usual bound of
  // 3000 and a last redo of 700 bytes at 8192, this one goes to 11192 or beyond, so the next usual
  // one fits at 8192 again.
  return std::max(round_up(last.offset + last.length, kBlock),
                  start + stored_bound(usual));
}

}  // namespace journal::format
