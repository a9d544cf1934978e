// The journal's format on disk, whole: where each field lies, how a block
// is sealed, where redo data goes and the form it is stored in. Pure
// encoding and decoding; the I/O is journal/journal.h's.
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

#include "dbfile/file.h"
#include "io/buffered_writer.h"
#include "io/status.h"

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

struct Commit {
  std::uint64_t sequence = 0;
  Position before;
  Position after;
  Redo redo;
  // The final span's checksum up to `before.write` and `after.write`.
  std::uint64_t span_before = 0;
  std::uint64_t span_after = 0;
  // XXH3 of the file's original bytes from `after.read` up to the next
  // source chunk's start (format::source_chunk_end), which the
  // source table does not cover whole.
  std::uint64_t source_head = 0;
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
  // Where the first record deleted began: the final span starts there,
  // and so do the source chunks.
  std::uint64_t span_start = 0;
  // How many source chunks the table holds, and its XXH3.
  std::uint64_t chunks = 0;
  std::uint64_t table_sum = 0;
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

// Version 4: born whole, the sources checked, the file's name recorded.
// Any other version is refused, never read.
inline constexpr std::uint64_t kVersion = 4;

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
inline constexpr std::size_t kChunks = 6;
inline constexpr std::size_t kTableSum = 7;
inline constexpr std::size_t kNameLength = 8;
// The file's name, its bytes from here (a byte offset in the block).
inline constexpr std::size_t kNameAt = 128;
inline constexpr std::size_t kNameMax = 255;
inline constexpr std::size_t kBackupLength = 9;
// The backup's suffix, its bytes from here.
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
inline constexpr std::size_t kSourceHead = 16;
// The last word: the seal covers the whole block.
inline constexpr std::size_t kSeal = 63;
}  // namespace commit

// The source table, from byte 1536: one XXH3 a chunk of the database
// file's original bytes, from the span's start to the end of the file, in
// chunks of kSourceChunk (the last one shorter), taken before the file is
// first written. Before recovery reads a byte as a record to move, it
// proves the byte original against it: a file further along than its
// journal is refused.
inline constexpr std::uint64_t kTableAt = 1536;
inline constexpr std::uint64_t kSourceChunk = std::uint64_t{1} << 20;

// How many chunks cover the file from `span_start` to `file_size`.
std::uint64_t source_chunks(std::uint64_t span_start, std::uint64_t file_size);
// Where the chunk that holds `offset` ends (the file's end for the last).
std::uint64_t source_chunk_end(const Header& h, std::uint64_t offset);
// Where redo data may begin: past the table, at a multiple of 4096.
std::uint64_t redo_start(const Header& h);
// How long a whole journal is at least: its header, commits and table.
std::uint64_t whole_size(const Header& h);

// A block as it is stored.
using Block = std::vector<char>;  // kBlock bytes

Block encode_header(const Header& h, std::uint64_t version = kVersion);
enum class Decoded {
  kWhole,         // whole and sealed, of this version
  kOtherVersion,  // a header of ours, of another version
  kDamaged,       // anything else
};
// `got` bytes were read of the block (fewer than kBlock: cut short).
Decoded decode_header(const char* block, std::size_t got, Header* h);

Block encode_commit(const Commit& c, std::uint64_t nonce);
// Whether the block is a whole, sealed commit of the journal of `nonce`.
bool decode_commit(const char* block, std::size_t got, std::uint64_t nonce,
                   Commit* c);
// Where commit number `sequence` goes.
inline std::uint64_t commit_at(std::uint64_t sequence) {
  return commit::kAt + (sequence % 2) * kBlock;
}

// The table's bytes, and back; false when `bytes` does not hold the
// header's table.
std::string encode_table(const std::vector<std::uint64_t>& sums);
bool decode_table(const Header& h, const std::string& bytes,
                  std::vector<std::uint64_t>* sums);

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

// Appends to `out` the bytes stored at `offset` in `from`, `stored` bytes
// in the form above, which must come to `length` bytes. Reads in pieces
// of `block` bytes. A stored form that does not is the journal's failure.
io::Status decode_space_runs(dbfile::File& from, std::uint64_t offset,
                             std::uint64_t stored, std::uint64_t length,
                             io::BufferedWriter& out, std::size_t block);

}  // namespace format
}  // namespace journal
