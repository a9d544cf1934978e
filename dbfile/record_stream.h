// The record stream: records read from the database file under its text
// rules, and the byte ranges they came from moved to a writer.
//
// Read rule: every CR is dropped wherever it stands; a SUB byte ends the
// data; every other byte is a character. A record runs up to and including
// a LF, or to 512 characters, whichever comes first; the data may end
// inside a record, which is then delivered as it stands.
//
// Neither class owns the File; it must outlive them. Memory is fixed: one
// block of the file at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "dbfile/layout.h"
#include "io/buffered_writer.h"
#include "io/status.h"
#include "os/file.h"

namespace dbfile {

struct Record {
  // The bytes it came from: [begin, end) of the file, CRs included. The
  // records of a stream tile the file: each begins where the last ended.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // The characters before its line end, CRs dropped. They hold no LF.
  std::string_view chars;
  // Whether the record ends in a LF, its last character (kept apart so
  // that a CR LF slot is shown where it lies, without a copy).
  bool line_end = false;

  // How many characters it has, the LF of its line end included.
  std::size_t size() const { return chars.size() + (line_end ? 1 : 0); }
  // The character at `pos`, or kAbsent past the end of the record.
  int at(std::size_t pos) const {
    if (pos < chars.size()) return static_cast<unsigned char>(chars[pos]);
    return line_end && pos == chars.size() ? kLF : kAbsent;
  }
  // Only a lower-case 'y' at the deletion position marks it deleted.
  bool deleted() const { return at(kDeletionPos) == kYes; }
};

class RecordReader {
 public:
  static constexpr std::uint64_t kNoBound =
      std::numeric_limits<std::uint64_t>::max();

  // Reads from byte `offset` on, `block_size` bytes (at least one slot) at
  // a time, and no further than byte `bound` unless a record runs on past
  // it (then a slot at a time): a caller that stops at the record ending
  // there has read nothing after it, when the records keep to their slots.
  RecordReader(os::File& file, std::uint64_t offset,
               std::size_t block_size = os::kDefaultBlockSize,
               std::uint64_t bound = kNoBound);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Delivers the next record into `*rec`; it stays valid until the next
  // call. Returns false at the end of the data or on a read error
  // (status() tells which); the record a read error interrupts is not
  // delivered, and every later call returns false.
  bool read(Record* rec);

  // The first read error, or ok.
  const io::Status& status() const { return status_; }

  // The file's bytes [from, to) of the record last delivered, if the
  // block holds them: always, unless the record is larger than the block.
  bool bytes(std::uint64_t from, std::uint64_t to, std::string_view* out) const;

  os::File& file() const { return file_; }

 private:
  bool fill(std::size_t want, std::size_t keep);
  bool read_slow(Record* rec, std::uint64_t begin);

  os::File& file_;
  std::size_t capacity_;
  std::unique_ptr<char[]> block_;
  std::size_t len_ = 0;             // bytes held in block_
  std::size_t pos_ = 0;             // next byte to look at in block_
  std::uint64_t block_offset_ = 0;  // file offset of block_[0]
  std::uint64_t bound_;             // where reads stop while they can
  bool file_end_ = false;           // a read found the end of the file
  bool data_end_ = false;  // end of the data delivered (file end or SUB)
  io::Status status_;
  char scratch_[kMaxRecord] = {};  // records that cannot be shown in place
};

// Appends the file's bytes [from, to), a record that `reader` just
// delivered, to `out`: from the reader's block while it holds them, else
// read from the file again. The one way the purge moves a record.
io::Status move_range(const RecordReader& reader, std::uint64_t from,
                      std::uint64_t to, io::BufferedWriter& out);

}  // namespace dbfile
