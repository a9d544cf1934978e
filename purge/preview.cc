#include "purge/preview.h"

#include "dbfile/layout.h"
#include "text/listing_line.h"

namespace purge {

Preview preview_purge(dbfile::File& file, io::BufferedWriter& out,
                      text::TerminalNames* terminal, std::size_t block_size) {
  Preview result;
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  // Numbered as dblist numbers the slot, before any purge.
  text::LineFormatter lines(1, terminal);
  dbfile::Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.records_read;
    if (!rec.deleted()) {
      lines.skip();
      continue;
    }
    ++result.records_dropped;
    lines.append(out, rec);
  }
  result.read = reader.status();
  return result;
}

}  // namespace purge
