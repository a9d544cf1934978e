#include "journal/lookup.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "dbfile/path.h"
#include "journal/journal.h"

namespace journal {

using io::Status;

namespace {

constexpr const char* kInterrupted =
    "a purge was interrupted; run dbpurge to finish it";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether the file `dir` + `name` is gone, or is `self`.
bool gone_or_self(dbfile::FileSystem& fs, const std::string& dir,
                  const std::string& name, const dbfile::FileFacts& self) {
  std::unique_ptr<dbfile::File> other;
  const Status st = fs.open(dir + name, dbfile::OpenMode::kRead, &other);
  if (st.code() == ENOENT) return true;
  if (!st.ok()) return false;
  dbfile::FileFacts facts;
  const bool same = other->facts(&facts).ok() && dbfile::same_file(facts, self);
  (void)other->close();
  return same;
}

}  // namespace

Status find_journal(dbfile::FileSystem& fs, dbfile::File& file,
                    const journal::JournalName& own, FoundJournal* found) {
  *found = {};
  {
    std::unique_ptr<dbfile::File> there;
    const Status st = fs.open(own.path, dbfile::OpenMode::kReadOwn, &there);
    if (st.ok() || st.code() != ENOENT) {
      // Anything at the journal's own name is the journal, whole or not.
      if (there) (void)there->close();
      *found = {own.path, own.shown, true};
      return Status();
    }
  }
  Binding binding;
  dbfile::FileFacts self;
  Status st = binding_of(file, &binding, &self);
  if (!st.ok()) return st;
  const std::size_t at = dbfile::base_start(own.path);
  const std::string dir = own.path.substr(0, at);
  std::vector<std::string> names;
  st = fs.list_directory(dbfile::directory_of(own.path), &names);
  if (!st.ok()) return st;
  for (const std::string& name : names) {
    // Most journals in a directory are other files': their header says so.
    if (!ends_with(name, journal::kJournalSuffix) ||
        !Journal::binds(fs, dir + name, binding)) {
      continue;
    }
    std::unique_ptr<Journal> journal;
    // Read only: opening takes no write, and a journal of another file's
    // purge under way is only read.
    if (!Journal::open(fs, dir + name, {}, {}, &journal, true).ok()) continue;
    const Header& h = journal->header();
    bool match = false;
    if (!journal->describes(file, binding, &match).ok() || !match) continue;
    // A name, never a path: only this directory is looked in.
    if (h.file_name.empty() ||
        std::any_of(h.file_name.begin(), h.file_name.end(),
                    dbfile::is_separator) ||
        !gone_or_self(fs, dir, h.file_name, self)) {
      continue;
    }
    // A file still as it was before the purge (an untouched copy of the
    // database, or the file before its first batch was written) is purged
    // afresh exactly, and leaves the journal to the file that needs it.
    bool untouched = false;
    if (!journal->untouched(file, &untouched).ok() || untouched) continue;
    // Named as the file's own journal would be, beside the name as given.
    *found = {dir + name,
              own.shown.substr(0, dbfile::base_start(own.shown)) + name, false};
    return Status();
  }
  return Status();
}

Status check_not_interrupted(dbfile::FileSystem& fs, dbfile::File& file,
                             const std::string& path) {
  journal::JournalName own;
  Status st = journal::journal_name_of(fs, path, &own);
  if (!st.ok()) return st;
  FoundJournal found;
  st = find_journal(fs, file, own, &found);
  if (!st.ok()) return st;
  if (found.path.empty()) return Status();
  // With the lock held, a journal means a purge that was interrupted: the
  // file is half compacted, and only dbpurge can tell how.
  if (found.own_name) return Status::because(kInterrupted);
  return Status::because(
      std::string("a purge was interrupted (its journal is ") + found.shown +
      "); run dbpurge to finish it");
}

}  // namespace journal
