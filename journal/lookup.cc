#include "journal/lookup.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "journal/journal.h"
#include "os/path.h"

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
bool gone_or_self(os::FileSystem& fs, const std::string& dir,
                  const std::string& name, const os::FileFacts& self) {
  std::unique_ptr<os::File> other;
  const Status st = fs.open(dir + name, os::OpenMode::kRead, &other);
  if (st.code() == ENOENT) return true;
  if (!st.ok()) return false;
  os::FileFacts facts;
  const bool same = other->facts(&facts).ok() && os::same_file(facts, self);
  (void)other->close();
  return same;
}

}  // namespace

Status find_journal(os::FileSystem& fs, os::File& file, const JournalName& own,
                    FoundJournal* found) {
  *found = {};
  Binding binding;
  os::FileFacts self;
  Status st = binding_of(file, &binding, &self);
  if (!st.ok()) return st;
  const std::size_t at = os::base_start(own.path);
  const std::string dir = own.path.substr(0, at);
  const std::string own_base = own.path.substr(at);
  const std::string real_base = own.real.substr(os::base_start(own.real));
  {
    std::unique_ptr<os::File> there;
    st = fs.open(own.path, os::OpenMode::kReadOwn, &there);
    if (st.ok() || st.code() != ENOENT) {
      if (there) (void)there->close();
      Header h;
      if (Journal::read_header(fs, own.path, &h) && h.file_name != real_base &&
          !gone_or_self(fs, dir, h.file_name, self)) {
        found->place_taken_by = h.file_name;
      } else {
        // Anything else at the journal's own name is the journal.
        *found = {own.path, own.shown, true, {}};
        return Status();
      }
    }
  }
  std::vector<std::string> names;
  st = fs.list_directory(os::directory_of(own.path), &names);
  if (!st.ok()) return st;
  for (const std::string& name : names) {
    Header h;
    // Most journals in a directory are other files': their header says so.
    if (name == own_base || !ends_with(name, kJournalSuffix) ||
        !Journal::read_header(fs, dir + name, &h) ||
        h.file_size != binding.size || h.header_sum != binding.header_sum ||
        !gone_or_self(fs, dir, h.file_name, self)) {
      continue;
    }
    std::unique_ptr<Journal> journal;
    // Read only: opening takes no write, and a journal of another file's
    // purge under way is only read.
    if (!Journal::open(fs, dir + name, {}, {}, &journal, true).ok() ||
        !journal->prove(file, binding, {}).ok()) {
      continue;
    }
    // Of files still as they were before the purge, only the one it began
    // on: an untouched copy is no part of it, and a purge of the copy
    // afresh leaves the journal to the file that needs it.
    if (journal->untouched() &&
        (h.device != self.device || h.inode != self.inode)) {
      continue;
    }
    // Named as the file's own journal would be, beside the name as given.
    found->path = dir + name;
    found->shown = own.shown.substr(0, os::base_start(own.shown)) + name;
    found->own_name = false;
    return Status();
  }
  return Status();
}

Status check_not_interrupted(os::FileSystem& fs, os::File& file,
                             const std::string& path) {
  journal::JournalName own;
  Status st = journal::journal_name_of(fs, path, &own);
  if (!st.ok()) return st;
  FoundJournal found;
  st = find_journal(fs, file, own, &found);
  if (!st.ok()) return st;
  // Another file's journal at this one's place says nothing of this file.
  if (found.path.empty()) return Status();
  // With the lock held, a journal means a purge that was interrupted: the
  // file is half compacted, and only dbpurge can tell how.
  if (found.own_name) return Status::because(kInterrupted);
  return Status::because(
      std::string("a purge was interrupted (its journal is ") + found.shown +
      "); run dbpurge to finish it");
}

}  // namespace journal
