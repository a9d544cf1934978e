// The journal's format on disk, whole: where each field lies, how a block
// is sealed, where redo data goes and the form it is stored in. Pure: bytes
// in, values out; nothing here reads or writes a file (journal/journal.h
// does).
//
// Every field is a 64-bit word, least significant byte first. Each block
// ends in a seal, the XXH3 of the bytes before it. The journal is born
// whole (written under a temporary name, flushed, renamed into place), and
// every later write of a block is one 512-byte piece at a multiple of 512:
// under the tear model the journal assumes (a write torn only at 512-byte
// boundaries), a crash leaves each block as it was or whole and new. So a
// block that is not whole and sealed is damage, never a crash's doing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/buffered_writer.h"

namespace journal {

// Where a purge stands. The file's bytes before `write` are final; from
// `read` on they are as they were before the purge began, and `read` is
// where a record begins. Between the two lies nothing still needed.
struct Position {
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t records = 0;  // records read before `read`
  std::uint64_t dropped = 0;  // of those, the ones flagged deleted
  bool operator==(const Position&) const = default;
};

// A batch's kept bytes, stored in the journal at `offset` in `length`
// bytes, to be written to the database file from the commit's
// `before.write` to its `after.write`. Empty for a batch that wrote in
// place.
struct Redo {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
  bool operator==(const Redo&) const = default;
};

// The XXH3 of the database file's original bytes [begin, end).
struct Edge {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t sum = 0;
  bool operator==(const Edge&) const = default;
};

struct Commit {
  std::uint64_t sequence = 0;
  Position before;
  Position after;
  Redo redo;
  // The final span's checksum up to `before.write` and `after.write`.
  std::uint64_t span_before = 0;
  std::uint64_t span_after = 0;
  // The original sums of the pieces of the blocks that a write position
  // of this commit cuts (format::pieces), which the source table, a sum a
  // block, cannot vouch for.
  std::vector<Edge> edges;
  bool operator==(const Commit&) const = default;
};

// What a journal says of itself and of its file.
struct Header {
  std::uint64_t nonce = 0;
  // What the database file holds that no purge changes: its size, and
  // the XXH3 of its header block (its first 512 bytes, or all of a
  // shorter file).
  std::uint64_t file_size = 0;
  std::uint64_t header_sum = 0;
  // The file's identity when the purge began (os::FileFacts): which of
  // two files alike, both as they were before the purge, is the one it
  // began on.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Where the first record deleted began: the final span starts there;
  // how many records lie before it; the original sum of the piece from
  // there to the end of its block (the table's first block is cut there).
  std::uint64_t span_start = 0;
  std::uint64_t start_records = 0;
  std::uint64_t start_edge = 0;
  // How many sums the source table holds (format::table_blocks), and the
  // XXH3 of its bytes.
  std::uint64_t blocks = 0;
  std::uint64_t table_sum = 0;
  // The most kept bytes a batch holds, a record larger apart, blanks after
  // the last batch through the journal apart: what recovery keeps of a
  // batch while it proves it.
  std::uint64_t batch_limit = 0;
  // The last part of the database file's real path when the purge began:
  // the journal is found under another name by what it holds, and this
  // tells whose it is.
  std::string file_name;
  // What `dbpurge --backup` added to that name for the copy it made
  // before the purge; empty for none. A refusal names the copy.
  std::string backup_suffix;
  bool operator==(const Header&) const = default;
};

namespace format {

inline constexpr std::uint64_t kBlock = 512;
inline constexpr std::size_t kWord = 8;

// Version 5: every byte of the file accounted for before recovery writes.
// Any other version is refused, never read.
inline constexpr std::uint64_t kVersion = 5;

// "SPJOURNL" and "SPCOMMIT" as little-endian words.
inline constexpr std::uint64_t kHeaderMagic = 0x4c4e52554f4a5053u;
inline constexpr std::uint64_t kCommitMagic = 0x54494d4d4f435053u;

// The header block, at byte 0, written once at the journal's birth.
namespace header {
inline constexpr std::uint64_t kAt = 0;
inline constexpr std::size_t kMagic = 0;  // word
inline constexpr std::size_t kVersion = 1;
// Random: a commit of another journal is never taken for one of this one.
inline constexpr std::size_t kNonce = 2;
inline constexpr std::size_t kFileSize = 3;
inline constexpr std::size_t kHeaderSum = 4;
inline constexpr std::size_t kSpanStart = 5;
inline constexpr std::size_t kBlocks = 6;
inline constexpr std::size_t kTableSum = 7;
inline constexpr std::size_t kNameLength = 8;
inline constexpr std::size_t kBackupLength = 9;
inline constexpr std::size_t kBatchLimit = 10;
inline constexpr std::size_t kDevice = 11;
inline constexpr std::size_t kInode = 12;
inline constexpr std::size_t kStartRecords = 13;
inline constexpr std::size_t kStartEdge = 14;
// The file's name, its bytes from here (a byte offset in the block): a
// name of the most bytes a directory entry takes.
inline constexpr std::size_t kNameAt = 128;
inline constexpr std::size_t kNameMax = 255;
// The backup's suffix, its bytes from here; the one limit on --backup.
inline constexpr std::size_t kBackupAt = 384;
inline constexpr std::size_t kBackupMax = 64;
inline constexpr std::size_t kSeal = 63;
}  // namespace header

// Two commit blocks, at 512 and 1024: commit number n goes to slot n % 2,
// so that a commit being written never touches the one before it. Both
// are written at the journal's birth (commits 0 and 1, at the start), so
// a whole journal always holds two whole commits one apart; the higher is
// the last.
namespace commit {
inline constexpr std::uint64_t kAt = 512;
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kNonce = 1;  // the header's
inline constexpr std::size_t kSequence = 2;
// Where the purge stood before the batch and after it: each four words,
// read and write position, records read and records dropped.
inline constexpr std::size_t kBefore = 3;
inline constexpr std::size_t kAfter = 7;
inline constexpr std::size_t kRead = 0;
inline constexpr std::size_t kWrite = 1;
inline constexpr std::size_t kRecords = 2;
inline constexpr std::size_t kDropped = 3;
inline constexpr std::size_t kRedoOffset = 11;
inline constexpr std::size_t kRedoLength = 12;
inline constexpr std::size_t kRedoSum = 13;
inline constexpr std::size_t kSpanSumBefore = 14;
inline constexpr std::size_t kSpanSumAfter = 15;
inline constexpr std::size_t kEdgeCount = 16;
// The edges, three words each: begin, end, sum. Two cuts split at most
// two blocks into at most three pieces.
inline constexpr std::size_t kEdges = 17;
inline constexpr std::size_t kMaxEdges = 4;
// The last word: the seal covers the whole block.
inline constexpr std::size_t kSeal = 63;
}  // namespace commit

// The source table, from byte 1536: the XXH3 of each 512-byte block of the
// database file's original bytes (block i: bytes [512 i, 512 i + 512), the
// last as far as the file goes), from the block that holds the span's
// start to the end of the file, taken before the file is first written.
// Recovery proves every block of the file from the span on against it.
inline constexpr std::uint64_t kTableAt = 1536;
inline constexpr std::uint64_t kFileBlock = 512;

// The table's first block (its number in the file), and how many it holds.
inline std::uint64_t first_block(std::uint64_t span_start) {
  return span_start / kFileBlock;
}
std::uint64_t table_blocks(std::uint64_t span_start, std::uint64_t file_size);
// Where redo data may begin: past the table, at a multiple of 4096.
std::uint64_t redo_start(const Header& h);
// How long a whole journal is at least: its header, commits and table.
std::uint64_t whole_size(const Header& h);

// The pieces, within [from, to), of every block that one of `cuts` falls
// inside (not on its edge), each such block split at all the cuts in it;
// in order. These are the pieces a write beginning or ending at a cut
// stores or loses on their own.
std::vector<Edge> pieces(std::uint64_t from, std::uint64_t to,
                         std::vector<std::uint64_t> cuts);

// A block as it is stored.
using Block = std::vector<char>;  // kBlock bytes

Block encode_header(const Header& h, std::uint64_t version = kVersion);
enum class Decoded {
  kWhole,         // whole and sealed, of this version
  kOtherVersion,  // sealed, of our magic, another version
  kDamaged,       // anything else
};
// `got` bytes were read of the block (fewer than kBlock: cut short).
Decoded decode_header(const char* block, std::size_t got, Header* h);
// Whether `h` can be stored whole: its name and suffix fit.
bool fits(const Header& h);

Block encode_commit(const Commit& c, std::uint64_t nonce);
// Whether the block is a whole, sealed commit of the journal of `nonce`,
// every range in it ordered and without wrapping.
bool decode_commit(const char* block, std::size_t got, std::uint64_t nonce,
                   Commit* c);
// Where commit number `sequence` goes.
inline std::uint64_t commit_at(std::uint64_t sequence) {
  return commit::kAt + (sequence % 2) * kBlock;
}

// A table entry's bytes, and back.
void put_word(char* to, std::uint64_t v);
std::uint64_t get_word(const char* from);

// Where to store the redo data of a batch of up to `n` kept bytes, the
// last commit's redo data being `last`: anywhere but over it, which may
// still be needed until the new commit is stored. `usual` is how many
// kept bytes a batch holds.
std::uint64_t place_redo(const Header& h, const Redo& last, std::uint64_t n,
                         std::uint64_t usual);

// The stored form of redo data: a sequence of pieces, each a count of
// literal bytes, those bytes, then a count of spaces that follow them;
// counts are unsigned LEB128. Runs of spaces, which fill most of a slot
// of this file, so take a few bytes each, and a batch through the journal
// writes its bytes close to once rather than twice.

// Spaces in a row shorter than this are stored as they are.
inline constexpr std::size_t kMinSpaceRun = 16;

// The most that `n` bytes can take stored.
std::uint64_t stored_bound(std::uint64_t n);

// Stores what it is given into `out`, in the form above; finish() stores
// what waits. A short literal tail of one buffer waits for the next, so
// that the stored form is never much longer than the bytes it holds.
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

// Turns the stored form back into the `length` bytes it holds, fed the
// stored bytes a piece at a time, and hands them to `out`. A form that
// does not come to exactly `length` bytes is damage: feed() false at the
// first byte that shows it, done() false at the end.
class SpaceRunDecoder {
 public:
  SpaceRunDecoder(std::uint64_t length, io::BufferedWriter& out)
      : left_(length), out_(out) {}
  bool feed(const char* buf, std::size_t n);
  bool done() const { return ok_ && !in_count_ && at_literal_ && left_ == 0; }

 private:
  // A count has been read whole.
  bool counted();
  std::uint64_t left_;
  io::BufferedWriter& out_;
  bool ok_ = true;
  bool at_literal_ = true;  // the next count is a literal's, not spaces'
  bool in_count_ = false;
  std::uint64_t count_ = 0;
  unsigned shift_ = 0;
  std::uint64_t literal_ = 0;  // literal bytes still to copy
};

}  // namespace format
}  // namespace journal
