// One pass over the slots of the database file, for whatever shows them:
// the listing, the exports, the dry run's preview. The loop is here once;
// what each shows of a record is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "io/buffered_writer.h"
#include "io/progress.h"
#include "io/status.h"
#include "os/file.h"

namespace dbfile {

struct Pass {
  std::uint64_t slots = 0;  // the records read, each slot one
  io::Status read;          // the first read error, or ok
};

// Hands `each` every record after the header block (passed over by
// position), in file order, until the data ends, a read fails, or `out`,
// which `each` writes to, has failed, telling `progress` the bytes read.
// Inline, so that the caller's loop takes its formatter whole.
template <typename Each>
Pass each_slot(os::File& file, const io::BufferedWriter& out, Each&& each,
               std::size_t block_size = os::kDefaultBlockSize,
               io::Progress& progress = io::Progress::none()) {
  Pass pass;
  RecordReader reader(file, kHeaderSize, block_size);
  Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++pass.slots;
    progress.update(rec.end);
    each(rec);
  }
  pass.read = reader.status();
  return pass;
}

}  // namespace dbfile
