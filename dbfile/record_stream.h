// The record stream: records read from the database file under its text
// rules, and bytes written back to it.
//
// Read rule: every CR is dropped wherever it stands; a SUB byte ends the
// data; every other byte is a character. A record runs up to and including
// a LF, or to 512 characters, whichever comes first; the data may end
// inside a record, which is then delivered as it stands.
//
// Write rule: each LF of a record goes out as CR LF.
//
// Both classes work in large blocks through a File and keep fixed memory.
// Neither owns the File; it must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/status.h"

namespace dbfile {

inline constexpr std::size_t kDefaultBlockSize = std::size_t{256} * 1024;

struct Record {
  // The characters as read: CRs dropped, a final LF kept.
  std::string_view chars;
  // The bytes it came from: [begin, end) of the file, CRs included. The
  // records of a stream tile the file: each begins where the last ended.
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // True when those bytes are exactly `chars` under the write rule: no CR
  // but the one of a final CR LF. Always true in a file that keeps to the
  // layout.
  bool plain = true;
  // True when `chars` are shown where the record's 512 bytes lie in the
  // reader's block: a slot of either form (whose CR then reads as LF).
  bool in_place = false;
};

class RecordReader {
 public:
  // Reads from byte `offset` on, `block_size` bytes (at least one slot) at
  // a time.
  RecordReader(File& file, std::uint64_t offset,
               std::size_t block_size = kDefaultBlockSize);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Delivers the next record into `*rec`; its characters stay valid until
  // the next call. Returns false at the end of the data or on a read error
  // (status() tells which); the record a read error interrupts is not
  // delivered, and every later call returns false.
  bool read(Record* rec);

  // Moves to an absolute byte offset and clears the end-of-data and error
  // states. Past the end of the file, the next read reports end of data.
  void seek(std::uint64_t offset);

  // The first read error, or ok.
  const Status& status() const { return status_; }

  // Where the last delivered record ends (the start offset before any).
  std::uint64_t position() const { return position_; }

  // Keeps the block's bytes from `offset` on (the begin of the record just
  // delivered, or later) across the reads that follow, until release(), so
  // that a run of records can be copied from the block in one piece. When
  // keeping them would leave no room to read, they are let go.
  void hold_from(std::uint64_t offset);
  void release() { holding_ = false; }

  // The bytes [from, to) of records already delivered, if the block still
  // has them: as they stand there, so a slot shown in place in CR LF form
  // has LF LF at its end. False when the block no longer holds them.
  bool held(std::uint64_t from, std::uint64_t to,
            std::string_view* bytes) const;

 private:
  bool fill(std::size_t want);
  bool read_slow(Record* rec, std::uint64_t begin);

  File& file_;
  std::unique_ptr<char[]> block_;
  std::size_t capacity_;
  std::size_t len_ = 0;             // bytes held in block_
  std::size_t pos_ = 0;             // next byte to look at in block_
  std::uint64_t block_offset_ = 0;  // file offset of block_[0]
  std::uint64_t position_ = 0;
  bool file_end_ = false;  // a read found the end of the file
  bool data_end_ = false;  // end of the data delivered (file end or SUB)
  bool holding_ = false;
  std::uint64_t hold_offset_ = 0;
  Status status_;
  char scratch_[kMaxRecord + 1] = {};  // records that cannot be shown in place
};

class RecordWriter {
 public:
  // Writes from byte `offset` on, holding up to `block_size` bytes (at
  // least two slots) before writing them out.
  RecordWriter(File& file, std::uint64_t offset,
               std::size_t block_size = kDefaultBlockSize);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Each of these appends one whole record. A record is never split
  // between two writes to the file unless it is larger than the block, so
  // a write that fails or is cut short leaves every record either written
  // whole or not at all. After the first failed write every call fails.

  // `chars` under the write rule.
  Status write_record(std::string_view chars);
  // `bytes` exactly as given.
  Status write_bytes(std::string_view bytes);
  // Whole 512-byte slots as RecordReader::held() gives them for records
  // read in place: each goes out whole, as it lies in the file (the CR of
  // a CR LF slot restored). Copied as one range where they fit.
  Status write_slots(std::string_view slots);
  // `n` spaces: one blank record, or the shorter last one of a blank tail.
  Status write_blank(std::size_t n);
  // `n` bytes read from the file at `from`, which must be at or past
  // position(), so that no byte still held here is due there. A failed read
  // returns its status and does not set the writer's error state; nothing
  // of the record is written (unless it is larger than the block).
  Status copy_from_file(std::uint64_t from, std::uint64_t n);

  // Writes out what is held.
  Status flush();

  // The offset just after the last byte appended.
  std::uint64_t position() const { return offset_ + len_; }
  // The first write error, or ok.
  const Status& status() const { return status_; }

 private:
  char* reserve(std::size_t n);

  File& file_;
  std::unique_ptr<char[]> block_;
  std::size_t capacity_;
  std::size_t len_ = 0;
  std::uint64_t offset_;  // file offset of block_[0]
  Status status_;
};

}  // namespace dbfile
