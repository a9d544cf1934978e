#include "purge/purge.h"

#include <algorithm>
#include <optional>
#include <string_view>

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
  // Kept slots read in place and not yet copied: [run_begin, run_end),
  // held in the reader's block and copied to the writer as one range. A
  // run stays within half the block, so that even when the reader had to
  // let it go and it is copied from the file, no record is split.
  std::uint64_t run_begin = 0;
  std::uint64_t run_end = 0;
  const std::uint64_t run_limit =
      std::max(block_size / 2 / dbfile::kSlotSize, std::size_t{1}) *
      dbfile::kSlotSize;
  // Copies the run; a failed read leaves its records where they are.
  const auto copy_run = [&]() -> Status {
    Status read;
    if (run_end > run_begin) {
      std::string_view bytes;
      if (reader.held(run_begin, run_end, &bytes)) {
        writer->write_slots(bytes);
      } else {
        read = writer->copy_from_file(run_begin, run_end - run_begin);
        if (!read.ok()) freed_end = run_begin;
      }
    }
    reader.release();
    run_begin = run_end = 0;
    return read;
  };
  Record rec;
  while (reader.read(&rec)) {
    ++out.records_read;
    if (dbfile::is_deleted(rec.chars)) {
      ++out.records_dropped;
      if (!writer) {
        writer.emplace(file, rec.begin, block_size);
      } else {
        const Status read = copy_run();
        out.status.update(read);
        if (!read.ok() || !writer->status().ok()) break;
      }
      freed_end = rec.end;
      continue;
    }
    if (writer) {
      if (rec.in_place && run_end == rec.begin &&
          run_end - run_begin < run_limit) {
        run_end = rec.end;  // the run grows
      } else {
        const Status read = copy_run();
        out.status.update(read);
        if (!read.ok() || !writer->status().ok()) break;
        if (rec.in_place) {
          run_begin = rec.begin;
          run_end = rec.end;
          reader.hold_from(rec.begin);
        } else if (rec.plain) {
          writer->write_record(rec.chars);
        } else {
          Status copied =
              writer->copy_from_file(rec.begin, rec.end - rec.begin);
          if (!copied.ok()) {
            out.status.update(copied);
            break;  // as a read error: this record stays where it is
          }
        }
        if (!writer->status().ok()) break;
      }
    }
    freed_end = rec.end;
  }
  if (writer && writer->status().ok() && out.status.ok()) {
    out.status.update(copy_run());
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
