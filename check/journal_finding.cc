#include "check/journal_finding.h"

#include <cerrno>
#include <memory>

#include "dbfile/journal_name.h"

namespace check {

io::Status journal_finding(dbfile::FileSystem& fs, const std::string& path,
                           std::optional<Finding>* finding) {
  finding->reset();
  dbfile::JournalName name;
  io::Status st = dbfile::journal_name_of(fs, path, &name);
  if (!st.ok()) return st;
  std::unique_ptr<dbfile::File> journal;
  st = fs.open(name.path, dbfile::OpenMode::kReadOwn, &journal);
  if (st.code() == ENOENT) return {};
  if (st.ok()) {
    (void)journal->close();
    *finding = Finding{Kind::kJournal, std::nullopt, std::nullopt,
                       name.shown +
                           ": a purge of this file was interrupted; run "
                           "dbpurge to finish it"};
  } else {
    // A link, a directory or a file that may not be read: dbpurge would
    // refuse it as well.
    *finding =
        Finding{Kind::kJournalDamaged, std::nullopt, std::nullopt,
                name.shown + ": cannot be read as a journal (" + st.reason() +
                    "): a purge of this file may have been "
                    "interrupted"};
  }
  return {};
}

}  // namespace check
