// dbpurge --dry-run: what a purge would remove, with nothing changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbfile/record_stream.h"
#include "io/status.h"
#include "os/file.h"
#include "text/terminal.h"

namespace purge {

struct Preview {
  std::uint64_t records_read = 0;
  std::uint64_t records_dropped = 0;  // those a purge would drop
  io::Status read;                    // the first read error, or ok
};

// Reads the file as purge_file() does and writes, for each record it
// would drop, its line as dblist lists it (with `terminal`, as a
// terminal is shown it). Only reads. The file is not closed; the lines
// are left in `out` for the caller to end and flush.
Preview preview_purge(os::File& file, io::BufferedWriter& out,
                      text::TerminalNames* terminal = nullptr,
                      std::size_t block_size = os::kDefaultBlockSize);

}  // namespace purge
