#include "purge/purge.h"

#include <algorithm>
#include <optional>

#include "dbfile/layout.h"

namespace purge {

using dbfile::File;
using dbfile::Record;
using dbfile::RecordReader;
using dbfile::RecordWriter;
using dbfile::Status;

Outcome purge_file(File& file, std::size_t block_size) {
  Outcome out;
  RecordReader reader(file, dbfile::kHeaderSize, block_size);
  // Made at the first dropped record, whose slot it writes first: the
  // records before it are already where they belong.
  std::optional<RecordWriter> writer;
  // Where the last record handled ends: the freed span ends there.
  std::uint64_t freed_end = dbfile::kHeaderSize;
  Record rec;
  while (reader.read(&rec)) {
    ++out.records_read;
    if (dbfile::is_deleted(rec.chars)) {
      ++out.records_dropped;
      if (!writer) writer.emplace(file, rec.begin, block_size);
      freed_end = rec.end;
      continue;
    }
    if (writer) {
      if (rec.plain) {
        writer->write_record(rec.chars);
      } else {
        Status read = writer->copy_from_file(rec.begin, rec.end - rec.begin);
        if (!read.ok()) {
          out.status.update(read);
          break;  // as a read error: this record stays where it is
        }
      }
      if (!writer->status().ok()) break;
    }
    freed_end = rec.end;
  }
  out.status.update(reader.status());

  if (writer) {
    // Blank records over the span the moves freed, one slot at a time. A
    // failed copy of a record larger than the block may have left the
    // writer past freed_end: then nothing is freed.
    std::uint64_t left =
        freed_end > writer->position() ? freed_end - writer->position() : 0;
    while (left > 0 && writer->status().ok()) {
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, dbfile::kSlotSize));
      writer->write_blank(n);
      left -= n;
    }
    writer->flush();
    out.moved = true;
    out.status.update(writer->status());
    // Even after a failure: what was written should reach the disk.
    out.status.update(file.sync());
  } else if (out.records_read > 0) {
    // Records written back over themselves would change only this.
    out.status.update(file.touch());
  }
  return out;
}

}  // namespace purge
