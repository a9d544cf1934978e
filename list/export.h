// Exports of the database file, text converted from the file's code page
// to UTF-8, LF line ends:
//   csv   RFC 4180 with a header row (unless left out), any one-byte
//         delimiter, optionally after a UTF-8 byte-order mark
//   json  JSON Lines: one object per slot
//   sql   a script that creates one table and fills it with a row per
//         slot, all in one transaction: by default one INSERT a row,
//         which sqlite3 and psql both load as it stands; for sqlite3
//         INSERTs of many rows; for psql COPY, in UTF-8 whatever the
//         client's encoding, into a table whose favourite is a boolean
// Each row carries, in the order the shape asks, any of:
//   slot       the slot number
//   name       the record's first 30 characters
//   favourite  1/0 (csv, sql), true/false (json)
//   kind       system, user, spare or unknown
//   deletion   deleted, live, blank or unknown
//   text       the record's characters before the flags (positions 0-499)
//   recipe     the text after the name's 30 characters (not by default)
// name, text and recipe without the record's line end and trailing
// spaces; in csv an empty one is "", as the sql script's ''. A flag the
// record is too short to have is unknown (not a favourite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dbfile/record_stream.h"
#include "io/progress.h"
#include "list/listing.h"
#include "list/shape.h"
#include "os/file.h"
#include "text/code_page.h"
#include "text/slot_counter.h"

namespace list {

using text::CodePage;

// The rows of an export, one slot after another, each on its own line,
// the slot number counted (the sqlite dialect's rows are those of INSERTs
// of many rows, finish() ending the last). The row of a record whose text the
// format takes as it is (most are) is made in the writer's buffer, within a
// bound derived from the shape; any other is converted and quoted first.
class RowFormatter {
 public:
  // The first row is slot `first`'s. The shape and the code page must
  // outlive the formatter.
  RowFormatter(const ExportShape& shape, CodePage& code_page,
               std::uint64_t first = 1);
  ~RowFormatter();
  RowFormatter(const RowFormatter&) = delete;
  RowFormatter& operator=(const RowFormatter&) = delete;

  // Appends the row of the current slot, holding `record` (whether or not
  // the shape's records take it), and moves on to the next slot. A shape
  // with a problem() stops `out` with it instead: no row is written.
  void append(io::BufferedWriter& out, const dbfile::Record& record);
  // Moves on to the next slot, which gets no row.
  void skip();
  // Ends the rows, after the last: the INSERT they are in.
  void finish(io::BufferedWriter& out);

 private:
  class Rows;                   // the row code of the shape's format
  std::string problem_;         // the shape's, if it has one
  std::unique_ptr<Rows> rows_;  // only for a sound shape
  text::SlotCounter slot_;
};

// Exports the slots after the header block that the shape's records take,
// each under its own number, as list_file() lists them; prologue and
// epilogue even for a file with no slots. Fixed memory. The file is not
// closed; the output is flushed. Outcome::slots counts every slot read.
// A shape with a problem() is refused: nothing is read or written, and
// Outcome::write says why. Only the slots `slots` holds are exported, the
// reading stopping after the last of them. `progress` is told the bytes
// read as it goes.
Outcome export_file(os::File& file, io::BufferedWriter& out,
                    const ExportShape& shape, CodePage& code_page,
                    std::size_t block_size = os::kDefaultBlockSize,
                    const dbfile::Selection& slots = {},
                    io::Progress& progress = io::Progress::none());

}  // namespace list
