// The journal's format on disk, whole: the one place that says where
// each field lies. Every field is a 64-bit word, least significant byte
// first; each block ends its words with a seal, the XXH3 of the words
// before it, so that a block torn by a power cut is never taken as whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace purge::journal_format {

// The blocks are written whole, each in one piece of this size.
inline constexpr std::uint64_t kBlock = 512;
inline constexpr std::size_t kWord = 8;

// Version 3 binds the journal to its file by what the file holds. No
// release wrote an older one; any other version is refused, never read.
inline constexpr std::uint64_t kVersion = 3;

// "SPJOURNL" and "SPCOMMIT" as little-endian words.
inline constexpr std::uint64_t kHeaderMagic = 0x4c4e52554f4a5053u;
inline constexpr std::uint64_t kCommitMagic = 0x54494d4d4f435053u;

// The header block, at byte 0, written once when the journal is made.
namespace header {
inline constexpr std::uint64_t kAt = 0;
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kVersion = 1;
// Random: a commit of an earlier journal that the name once had is not
// taken for one of this one.
inline constexpr std::size_t kNonce = 2;
// The database file's size, which a purge never changes.
inline constexpr std::size_t kFileSize = 3;
// XXH3 of the database file's header block (its first 512 bytes, or all
// of a shorter file), which a purge never writes.
inline constexpr std::size_t kHeaderSum = 4;
// Where the first record moved to: the final span begins there.
inline constexpr std::size_t kSpanStart = 5;
inline constexpr std::size_t kSeal = 6;
}  // namespace header

// Two commit blocks, at 512 and 1024: commit number n goes to slot
// n % 2, so that a torn commit leaves the one before it whole. The one
// with the higher number is the last.
namespace commit {
inline constexpr std::uint64_t kAt = 512;
inline constexpr std::size_t kMagic = 0;
inline constexpr std::size_t kNonce = 1;     // the header's
inline constexpr std::size_t kSequence = 2;  // from 1
// Where the purge stood before the batch and after it: each four words,
// read and write position, records read and records dropped.
inline constexpr std::size_t kBefore = 3;
inline constexpr std::size_t kAfter = 7;
inline constexpr std::size_t kRead = 0;
inline constexpr std::size_t kWrite = 1;
inline constexpr std::size_t kRecords = 2;
inline constexpr std::size_t kDropped = 3;
// The batch's redo data: where it lies in the journal, its stored length
// (0 for a batch written in place, which has none) and its XXH3.
inline constexpr std::size_t kRedoOffset = 11;
inline constexpr std::size_t kRedoLength = 12;
inline constexpr std::size_t kRedoSum = 13;
// XXH3 of the final span, the database file's bytes from the span's
// start up to the before position's write, and up to the after one's.
inline constexpr std::size_t kSpanSumBefore = 14;
inline constexpr std::size_t kSpanSumAfter = 15;
inline constexpr std::size_t kSeal = 16;
}  // namespace commit

// Redo data from here on, where the journal puts each batch's.
inline constexpr std::uint64_t kRedoStart = 4096;

// The stored form of redo data: a sequence of pieces, each a count of
// literal bytes, those bytes, then a count of spaces that follow them;
// counts are unsigned LEB128 (purge/redo_form.h). Runs of spaces, which
// fill most of a slot of this file, so take a few bytes each.

}  // namespace purge::journal_format
