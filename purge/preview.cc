#include "purge/preview.h"

#include "dbfile/layout.h"
#include "list/listing.h"

namespace purge {

Preview preview_purge(dbfile::File& file, dbfile::BufferedWriter& out,
                      text::TerminalNames* terminal, std::size_t block_size) {
  Preview result;
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  dbfile::Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.records_read;
    if (!rec.deleted()) continue;
    ++result.records_dropped;
    // Numbered as dblist numbers the slot, before any purge.
    if (terminal != nullptr) {
      listing::append_terminal_line(out, result.records_read, rec, *terminal);
    } else {
      listing::append_line(out, result.records_read, rec);
    }
  }
  result.read = reader.status();
  return result;
}

}  // namespace purge
