#include "list/listing.h"

#include "dbfile/slot_pass.h"
#include "io/buffered_writer.h"

namespace list {

namespace {

// The records R takes, the choice made once for the loop rather than for
// each record: every slot, the usual, tests nothing.
template <Records R>
Outcome list_with(os::File& file, io::BufferedWriter& out,
                  std::size_t block_size, TerminalNames* terminal,
                  io::Progress& progress) {
  LineFormatter lines(1, terminal);
  const dbfile::Pass pass = dbfile::each_slot(
      file, out,
      [&](const dbfile::Record& rec) {
        if (takes(R, rec)) {
          lines.append(out, rec);
        } else {
          lines.skip();
        }
      },
      block_size, progress);
  return {pass.slots, pass.read, out.flush()};
}

// The same over a selection of the slots, from the first of them.
template <Records R>
Outcome list_slots(os::File& file, io::BufferedWriter& out,
                   std::size_t block_size, TerminalNames* terminal,
                   const dbfile::Selection& slots, io::Progress& progress) {
  LineFormatter lines(slots.found.first, terminal);
  const dbfile::Pass pass = dbfile::each_slot_of(
      file, out, slots.set, slots.found,
      [&](const dbfile::Record& rec, bool taken) {
        if (taken && takes(R, rec)) {
          lines.append(out, rec);
        } else {
          lines.skip();
        }
      },
      block_size, progress);
  return {pass.slots, pass.read, out.flush()};
}

}  // namespace

// The formatter inlined whole, so that its slot counter stays in
// registers: a tenth of the listing's instructions.
[[gnu::flatten]] Outcome list_file(os::File& file, io::BufferedWriter& out,
                                   std::size_t block_size,
                                   TerminalNames* terminal, Records records,
                                   const dbfile::Selection& slots,
                                   io::Progress& progress) {
  if (!slots.set.every()) {
    switch (records) {
      case Records::kKept:
        return list_slots<Records::kKept>(file, out, block_size, terminal,
                                          slots, progress);
      case Records::kDeleted:
        return list_slots<Records::kDeleted>(file, out, block_size, terminal,
                                             slots, progress);
      case Records::kLive:
        return list_slots<Records::kLive>(file, out, block_size, terminal,
                                          slots, progress);
      case Records::kAll: break;
    }
    return list_slots<Records::kAll>(file, out, block_size, terminal, slots,
                                     progress);
  }
  switch (records) {
    case Records::kKept:
      return list_with<Records::kKept>(file, out, block_size, terminal,
                                       progress);
    case Records::kDeleted:
      return list_with<Records::kDeleted>(file, out, block_size, terminal,
                                          progress);
    case Records::kLive:
      return list_with<Records::kLive>(file, out, block_size, terminal,
                                       progress);
    case Records::kAll: break;
  }
  return list_with<Records::kAll>(file, out, block_size, terminal, progress);
}

}  // namespace list
