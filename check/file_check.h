// The check of a database file: its header, every slot as the record
// stream reads it (the slots dblist lists and dbpurge moves, numbered
// from 1 after the header), and the repeat that an interrupted purge
// leaves when its journal is lost.
#pragma once

#include <cstddef>
#include <functional>

#include "check/finding.h"
#include "dbfile/slot_set.h"
#include "io/progress.h"
#include "io/status.h"
#include "os/file.h"

namespace check {

using Report = std::function<void(const Finding&)>;

struct Outcome {
  Summary summary;
  io::Status read;  // the first failure to read the file, or ok
};

// Checks `file`, handing each finding to `report` as it is found: the
// header's first, then each slot's in the order of their bytes, then the
// repeat (unless `look_for_repeat` is false: a journal found explains
// it). The same finding in slots in a row comes once, for its run of
// slots, when the run ends (runs.h). Stops at the end of the data or at
// a read error. The file is not closed.
//
// With `slots`, a selection, only its slots are checked and counted in the
// summary (the header always), from the first of them on, and the reading
// stops after the last; slots between its ranges are read, not checked.
// The repeat, which compares slots far apart, is looked for only when the
// selection holds every slot. `progress` is told the bytes read of those
// it is to read.
Outcome check_file(os::File& file, const Report& report,
                   bool look_for_repeat = true,
                   std::size_t block_size = os::kDefaultBlockSize,
                   const dbfile::Selection& slots = {},
                   io::Progress& progress = io::Progress::none());

}  // namespace check
