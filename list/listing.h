// The listing: one line per slot of the database file (each line as
// text/listing_line.h makes it), and which records a listing or an export
// shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "dbfile/slot_set.h"
#include "io/buffered_writer.h"
#include "io/progress.h"
#include "io/status.h"
#include "os/file.h"
#include "text/listing_line.h"
#include "text/terminal.h"

namespace list {

using text::LineFormatter;
using text::TerminalNames;

// Which records a listing or an export shows.
enum class Records {
  kAll,
  kKept,     // every record a purge keeps
  kDeleted,  // exactly those a purge removes
  kLive,     // those flagged live: no spare slot, nothing deleted
};

// Each choice by the word that names it (--records), the default first.
inline constexpr std::array<std::pair<std::string_view, Records>, 4>
    kRecordsWords = {{
        {"all", Records::kAll},
        {"kept", Records::kKept},
        {"deleted", Records::kDeleted},
        {"live", Records::kLive},
    }};

inline bool takes(Records records, const dbfile::Record& record) {
  switch (records) {
    case Records::kKept: return !record.deleted();
    case Records::kDeleted: return record.deleted();
    case Records::kLive: return record.at(dbfile::kDeletionPos) == dbfile::kNo;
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
// records `records` takes in the slots `slots` holds are shown, each under
// its own slot number; the reading stops after the last of those slots.
// `progress` is told the bytes read as it goes.
Outcome list_file(os::File& file, io::BufferedWriter& out,
                  std::size_t block_size = os::kDefaultBlockSize,
                  TerminalNames* terminal = nullptr,
                  Records records = Records::kAll,
                  const dbfile::Selection& slots = {},
                  io::Progress& progress = io::Progress::none());

}  // namespace list
