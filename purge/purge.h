// Removing the records flagged deleted, compacting the file in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "dbfile/status.h"

namespace purge {

struct Outcome {
  std::uint64_t records_read = 0;
  std::uint64_t records_dropped = 0;
  dbfile::Status status;  // the first failure, or ok
};

// Moves every record not flagged deleted up over the dropped ones, in the
// same order, each as exactly the bytes it occupied, then fills the freed
// span up to where the last record read ended with blank records. The
// header and every byte from the end of the data on are never written.
//
// Records before the first dropped one stay where they are, unwritten;
// with nothing dropped the file is only touched (its modification time
// set), and with nothing read it is left alone.
//
// On a read error it stops reading, writes back what it has and blanks
// what that freed; at the first failed write it stops writing. Either way
// every record it keeps is still in the file, whole, at least once; only
// a record larger than the block (stray CRs by the thousand), moved in
// pieces, is left split by a read error between two of its pieces.
// Written data is flushed to stable storage before it returns. The file is
// not closed.
Outcome purge_file(dbfile::File& file,
                   std::size_t block_size = dbfile::kDefaultBlockSize);

}  // namespace purge
