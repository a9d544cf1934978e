// Removing the records flagged deleted, compacting the file in place, so
// that nothing can leave it half done.
//
// The purge finds each record's byte range and deletion flag, moves the
// kept ranges down over the dropped ones, in their old order, and blanks
// the freed span up to where the last record ended. The header and every
// byte from the end of the data on are never written.
//
// It works in batches, each made to hold against any interruption by the
// journal beside the file (journal.h):
// - a batch whose kept bytes fit in the span already freed writes them in
//   place, flushes the file, then commits its new position;
// - any other batch first stores its kept bytes in the journal and
//   commits, then writes them in place.
// The journal carries out that order, and recovery (journal/journal.h).
// After an interruption at any point (the process killed, a failed read,
// write or flush, a power cut), the next purge finishes from the journal
// to exactly the bytes an uninterrupted one gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "dbfile/record_stream.h"
#include "io/status.h"
#include "journal/journal.h"
#include "os/file.h"
#include "os/file_sink.h"

namespace purge {

// How the purge reads and writes: the journal's settings, one struct.
using Tuning = journal::Tuning;

// What the user asked of the purge beyond removing records.
struct Request {
  // Not empty: before a fresh purge, a copy of the file at its real path
  // with this added (purge/backup.h). With a purge to finish there is
  // none: the file is half purged.
  std::string backup_suffix;
  // Purge a file that shows the signature of a purge whose journal was
  // lost all the same.
  bool force = false;
  // Called, when a journal of the file is found and the file holds what
  // it left, before the interrupted purge is finished.
  std::function<void()> on_finishing;
  // Called with a note for the user (a backup not made, and why).
  std::function<void(const std::string&)> on_note;
};

struct Outcome {
  std::uint64_t records_read = 0;
  std::uint64_t records_dropped = 0;
  // The first failure, or ok; its culprit says whose it is: the database
  // file's, or the journal's (or its directory's).
  io::Status status;
  // How a diagnostic names the journal (journal::JournalName::shown), and
  // the backup.
  std::string journal;
  std::string backup;
  // The backup made, and whether as a reflink.
  bool backed_up = false;
  bool reflinked = false;
  // A backup was asked for and not made: there was nothing to remove.
  bool backup_not_needed = false;
  // With nothing to remove: where the file shows the mark a purge whose
  // journal was lost leaves (journal::Repeat::where), else empty.
  std::string mark;
};

// Purges `file`, which is named `path` in `fs` and is locked for the run.
// A file with more than one name is refused: a purge would change them
// all. If a journal of it is found (at its name, or under another that
// holds what it left), checks that the file holds what the interrupted
// purge left, calls `request.on_finishing` and finishes that purge first;
// a damaged journal, or a file it does not match (a restored backup, an
// edit, a copy made during the purge), is refused, and nothing is
// changed. Otherwise makes the backup `request` asks for, if any, before
// anything else is written, and only when the purge will change the
// file. With nothing deleted nothing is written (the file is touched), no
// journal made and no backup. The file is not closed.
Outcome purge_file(os::FileSystem& fs, os::File& file, const std::string& path,
                   const Tuning& tuning = {}, const Request& request = {});

}  // namespace purge
