// One pass over the slots of the database file, for whatever shows them:
// the listing, the exports, the dry run's preview. The loop is here once;
// what each shows of a record is the caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "dbfile/slot_set.h"
#include "io/buffered_writer.h"
#include "io/progress.h"
#include "io/status.h"
#include "os/file.h"

namespace dbfile {

struct Pass {
  std::uint64_t slots = 0;  // the records read, each slot one
  std::uint64_t end = 0;    // where the last of them ended (a selection's)
  io::Status read;          // the first read error, or ok
};

// The bytes a pass over `slots` of a file of `size` bytes reads, as a
// meter's total: from the first of them to where the reading stops.
inline std::uint64_t bytes_to_read(const Selection& slots, std::uint64_t size) {
  const std::uint64_t end = std::min(size, read_bound(slots.set, slots.found));
  return end > slots.found.offset ? end - slots.found.offset : 0;
}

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
    progress.update(rec.end - kHeaderSize);
    each(rec);
  }
  pass.read = reader.status();
  return pass;
}

// The same for the slots of `set`, from where find_slots() found the
// first: `each(reader, record, taken)` gets every record from there to
// the set's last slot, `taken` telling whether the set holds it, and says
// whether to go on; the reading stops after that slot. Pass::slots counts
// the records read; `progress` is told the bytes read from the first.
template <typename Each>
Pass each_slot_of(os::File& file, const SlotSet& set, const SlotsFound& found,
                  Each&& each, std::size_t block_size = os::kDefaultBlockSize,
                  io::Progress& progress = io::Progress::none()) {
  Pass pass;
  pass.end = found.offset;
  RecordReader reader(file, found.offset, block_size, read_bound(set, found));
  SlotSet::Cursor cursor(set);
  Record rec;
  for (std::uint64_t n = found.first; n <= set.last() && reader.read(&rec);
       ++n) {
    ++pass.slots;
    pass.end = rec.end;
    progress.update(rec.end - found.offset);
    if (!each(std::as_const(reader), std::as_const(rec), cursor.takes(n))) {
      break;
    }
    if (n == SlotSet::kToEnd) break;
  }
  pass.read = reader.status();
  return pass;
}

// The same, `each(record, taken)` writing to `out`, until `out` has failed.
template <typename Each>
Pass each_slot_of(os::File& file, const io::BufferedWriter& out,
                  const SlotSet& set, const SlotsFound& found, Each&& each,
                  std::size_t block_size = os::kDefaultBlockSize,
                  io::Progress& progress = io::Progress::none()) {
  if (!out.status().ok()) return {0, found.offset, {}};
  return each_slot_of(
      file, set, found,
      [&](const RecordReader&, const Record& rec, bool taken) {
        each(rec, taken);
        return out.status().ok();
      },
      block_size, progress);
}

// The slots `slots` selects, `each(record, taken)` writing to `out`: the
// whole file by the loop that asks nothing of each slot, a selection by
// the one that does.
template <typename Each>
Pass each_selected_slot(os::File& file, const io::BufferedWriter& out,
                        const Selection& slots, Each&& each,
                        std::size_t block_size = os::kDefaultBlockSize,
                        io::Progress& progress = io::Progress::none()) {
  if (slots.set.every()) {
    return each_slot(
        file, out, [&](const Record& rec) { each(rec, true); }, block_size,
        progress);
  }
  return each_slot_of(file, out, slots.set, slots.found, each, block_size,
                      progress);
}

}  // namespace dbfile
