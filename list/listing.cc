#include "list/listing.h"

#include "dbfile/layout.h"
#include "io/buffered_writer.h"

namespace list {

// The formatter inlined whole, so that its slot counter stays in
// registers: a tenth of the listing's instructions.
[[gnu::flatten]] Outcome list_file(dbfile::File& file, io::BufferedWriter& out,
                                   std::size_t block_size,
                                   TerminalNames* terminal, Records records) {
  Outcome result;
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  LineFormatter lines(1, terminal);
  dbfile::Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.slots;
    if (takes(records, rec)) {
      lines.append(out, rec);
    } else {
      lines.skip();
    }
  }
  result.read = reader.status();
  out.flush();
  result.write = out.status();
  return result;
}

}  // namespace list
