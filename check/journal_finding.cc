/*
 * Turns what is found of a purge's journal into at most one finding; a failure while looking is
 * the status, but a journal that will not open is itself the finding.
 */
#include "check/journal_finding.h"

#include <memory>

#include "journal/journal.h"
#include "journal/lookup.h"
#include "journal/name.h"

namespace check {

io::Status journal_finding(os::FileSystem& fs, os::File& file,
                           const std::string& path,
                           std::optional<Finding>* finding) {
  finding->reset();
  journal::JournalName name;
  io::Status st = journal::journal_name_of(fs, path, &name);
  if (!st.ok()) return st;
  journal::FoundJournal found;
  st = journal::find_journal(fs, file, name, &found);
  // An empty path with an ok status means no journal, and leaves the finding unset.
  if (!st.ok() || found.path.empty()) return st;
  // Read as dbpurge would read it, but only read.
  std::unique_ptr<journal::Journal> journal;
  const io::Status read =
      journal::Journal::open(fs, found.path, path, {}, &journal, true);
  if (read.ok()) {
    *finding = Finding{Kind::kJournal, std::nullopt, std::nullopt,
                       found.shown +
                           ": a purge of this file was interrupted; run "
                           "dbpurge to finish it"};
  } else {
    *finding = Finding{Kind::kJournalDamaged, std::nullopt, std::nullopt,
                       found.shown + ": " + read.reason()};
  }
  // Ok even for a damaged journal, so that the caller can go on to the slots.
  return {};
}

}  // namespace check
