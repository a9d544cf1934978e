#include "list/listing.h"

#include "dbfile/slot_pass.h"
#include "io/buffered_writer.h"

namespace list {

namespace {

// The records R takes, the choice made once for the loop rather than for
// each record: every slot, the usual, tests nothing, and counts from a
// slot the compiler knows (some five instructions a record).
template <Records R>
Outcome list_slots(os::File& file, io::BufferedWriter& out,
                   std::size_t block_size, TerminalNames* terminal,
                   const dbfile::Selection& slots, io::Progress& progress) {
  const auto list = [&](LineFormatter lines) -> Outcome {
    const dbfile::Pass pass = dbfile::each_selected_slot(
        file, out, slots,
        [&](const dbfile::Record& rec, bool taken) {
          if (taken && takes(R, rec)) {
            lines.append(out, rec);
          } else {
            lines.skip();
          }
        },
        block_size, progress);
    return {pass.slots, pass.read, out.flush()};
  };
  if (slots.set.every()) return list(LineFormatter(1, terminal));
  return list(LineFormatter(slots.found.first, terminal));
}

}  // namespace

// The formatter inlined whole, so that its slot counter stays in
// registers: a tenth of the listing's instructions.
[[gnu::flatten]] Outcome list_file(os::File& file, io::BufferedWriter& out,
                                   std::size_t block_size,
                                   TerminalNames* terminal, Records records,
                                   const dbfile::Selection& slots,
                                   io::Progress& progress) {
  switch (records) {
    case Records::kKept:
      return list_slots<Records::kKept>(file, out, block_size, terminal, slots,
                                        progress);
    case Records::kDeleted:
      return list_slots<Records::kDeleted>(file, out, block_size, terminal,
                                           slots, progress);
    case Records::kLive:
      return list_slots<Records::kLive>(file, out, block_size, terminal, slots,
                                        progress);
    case Records::kAll: break;
  }
  return list_slots<Records::kAll>(file, out, block_size, terminal, slots,
                                   progress);
}

}  // namespace list
