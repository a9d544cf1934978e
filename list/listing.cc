#include "list/listing.h"

#include "dbfile/slot_pass.h"
#include "io/buffered_writer.h"

namespace list {

// The formatter inlined whole, so that its slot counter stays in
// registers: a tenth of the listing's instructions.
[[gnu::flatten]] Outcome list_file(dbfile::File& file, io::BufferedWriter& out,
                                   std::size_t block_size,
                                   TerminalNames* terminal, Records records) {
  LineFormatter lines(1, terminal);
  const dbfile::Pass pass = dbfile::each_slot(
      file, out,
      [&](const dbfile::Record& rec) {
        if (takes(records, rec)) {
          lines.append(out, rec);
        } else {
          lines.skip();
        }
      },
      block_size);
  return {pass.slots, pass.read, out.flush()};
}

}  // namespace list
