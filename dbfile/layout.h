// The layout of the database file, as far as dblist and dbpurge rely on it.
#pragma once

#include <cstddef>

namespace dbfile {

// Bytes 0-511 are a header block that neither program reads or writes.
inline constexpr std::size_t kHeaderSize = 512;
// Each record occupies one slot of this many bytes after the header.
inline constexpr std::size_t kSlotSize = 512;
// A record holds at most this many characters once CRs are dropped.
inline constexpr std::size_t kMaxRecord = 512;

// The name field: the record's first characters, the listing's label.
inline constexpr std::size_t kNameWidth = 30;
// Flag positions, counted in the record's characters (CRs dropped).
inline constexpr std::size_t kFavouritePos = 500;  // 'y' favourite
inline constexpr std::size_t kKindPos = 501;  // 'y' system, 'n' user, ' ' spare
inline constexpr std::size_t kDeletionPos =
    502;  // 'y' deleted, 'n' live, ' ' neither

inline constexpr char kYes = 'y';
inline constexpr char kNo = 'n';
inline constexpr char kSpace = ' ';  // also the fill of a blank record

// MS-DOS text conventions: CR LF ends a line, SUB ends the data.
inline constexpr char kCR = '\x0d';
inline constexpr char kLF = '\x0a';
inline constexpr char kSUB = '\x1a';

// What a record gives for a position at or past its end: a flag is only
// ever read from the record's own characters.
inline constexpr int kAbsent = -1;

}  // namespace dbfile
