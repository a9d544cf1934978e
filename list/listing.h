// The listing: one line per slot of the database file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "dbfile/status.h"
#include "text/terminal.h"

namespace listing {

using text::TerminalNames;

// Appends the line of slot `slot` holding `record`: a line end, then
// "%3d,<name>,<favourite>,<kind>,<deletion>", the name being the record's
// first 30 characters. A flag byte outside the known values, or a position
// the record is too short to have, shows as "?" padded to its column.
void append_line(dbfile::BufferedWriter& out, std::uint64_t slot,
                 const dbfile::Record& record);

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
  dbfile::Status read;   // the first read error, or ok
  dbfile::Status write;  // the first output error, or ok
};

// The same line for a terminal: the name as `names` shows it.
void append_terminal_line(dbfile::BufferedWriter& out, std::uint64_t slot,
                          const dbfile::Record& record, TerminalNames& names);

// Lists every slot after the header block, which is passed over by
// position. Stops at the end of the data, a read error or a failed write.
// The file is not closed; the output is flushed. With `terminal`, the
// names are shown as it shows them (append_terminal_line). Only the
// records `records` takes are shown, each under its own slot number.
Outcome list_file(dbfile::File& file, dbfile::BufferedWriter& out,
                  std::size_t block_size = dbfile::kDefaultBlockSize,
                  TerminalNames* terminal = nullptr,
                  Records records = Records::kAll);

}  // namespace listing
