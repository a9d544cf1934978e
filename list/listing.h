// The listing: one line per slot of the database file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "io/buffered_writer.h"
#include "io/status.h"
#include "list/slot_counter.h"
#include "text/terminal.h"

namespace list {

using text::TerminalNames;

// The listing's lines, one slot after another, each a line end (the
// writer's kLineEnd) then "%3d,<name>,<favourite>,<kind>,<deletion>", the
// name being the record's first 30 characters. A flag byte outside the
// known values, or a position the record is too short to have, shows as
// "?" padded to its column. The slot number is counted, not formatted
// anew, and a record that has all three flags is copied in fixed-size
// pieces: the one listing line, for dblist and dbpurge --dry-run alike.
class LineFormatter {
 public:
  // The first line is slot `first`'s. With `terminal`, each name is shown
  // as `terminal` shows it (it must outlive the formatter).
  explicit LineFormatter(std::uint64_t first = 1,
                         TerminalNames* terminal = nullptr)
      : slot_(first), terminal_(terminal) {}

  // Appends the line of the current slot, holding `record`, and moves on
  // to the next slot.
  void append(io::BufferedWriter& out, const dbfile::Record& record);
  // Moves on to the next slot, which gets no line.
  void skip() { slot_.next(); }

 private:
  char* put_number(char* p) const;
  char* format(char* p, const dbfile::Record& record) const;
  void append_for_terminal(io::BufferedWriter& out,
                           const dbfile::Record& record);

  SlotCounter slot_;
  TerminalNames* terminal_;
};

// Which records a listing or an export shows.
enum class Records {
  kAll,
  kKept,     // every record a purge keeps
  kDeleted,  // exactly those a purge removes
};

inline bool takes(Records records, const dbfile::Record& record) {
  switch (records) {
    case Records::kKept: return !record.deleted();
    case Records::kDeleted: return record.deleted();
    case Records::kAll: break;
  }
  return true;
}

struct Outcome {
  std::uint64_t slots = 0;
  io::Status read;   // the first read error, or ok
  io::Status write;  // the first output error, or ok
};

// Lists every slot after the header block, which is passed over by
// position. Stops at the end of the data, a read error or a failed write.
// The file is not closed; the output is flushed. With `terminal`, the
// names are shown as it shows them (LineFormatter). Only the
// records `records` takes are shown, each under its own slot number.
Outcome list_file(dbfile::File& file, io::BufferedWriter& out,
                  std::size_t block_size = dbfile::kDefaultBlockSize,
                  TerminalNames* terminal = nullptr,
                  Records records = Records::kAll);

}  // namespace list
