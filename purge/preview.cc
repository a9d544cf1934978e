/*
 * Lists the deleted records in one pass over the slots, counting them as their lines go to the
 * caller's buffer.
 */
#include "purge/preview.h"

#include "dbfile/slot_pass.h"
#include "text/listing_line.h"

namespace purge {

Preview preview_purge(os::File& file, io::BufferedWriter& out,
                      text::TerminalNames* terminal, std::size_t block_size) {
  Preview result;
  // Numbered as dblist numbers the slot, before any purge.
  text::LineFormatter lines(1, terminal);
  const dbfile::Pass pass = dbfile::each_slot(
      file, out,
      [&](const dbfile::Record& rec) {
        if (!rec.deleted()) {
          // A kept record still uses up its number: if only the third slot is deleted, its line
          // says 3.
          lines.skip();
          return;
        }
        ++result.records_dropped;
        lines.append(out, rec);
      },
      block_size);
  result.records_read = pass.slots;
  result.read = pass.read;
  return result;
}

}  // namespace purge
