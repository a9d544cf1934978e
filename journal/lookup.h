// Finding the journal of a file: at its own name beside the file's real
// path, or, where none lies there, under any other name in that directory
// that a journal takes, by what it holds (the file renamed, or a second
// name left after the first was removed).
#pragma once

#include <string>

#include "dbfile/file.h"
#include "journal/name.h"
#include "io/status.h"

namespace journal {

struct FoundJournal {
  std::string path;       // empty: none
  std::string shown;      // how a diagnostic names it
  bool own_name = false;  // at the file's own journal name
};

// Looks for the journal of `file`, whose own journal's name is `own`
// (journal::journal_name_of). A journal under another
// name is this file's when its binding and final span match the file and
// the file it names is gone or is this very file; one that names another
// file that exists is that file's, and one that cannot be read is passed
// over. Reads the directory once, and only the header of a name that a
// journal takes (one that ends in "-journal").
io::Status find_journal(dbfile::FileSystem& fs, dbfile::File& file,
                        const journal::JournalName& own, FoundJournal* found);

// For the programs that only read: ok when no purge of `file` (named
// `path`) was interrupted, else the reason to give, naming the journal
// when it lies under another name.
io::Status check_not_interrupted(dbfile::FileSystem& fs, dbfile::File& file,
                                 const std::string& path);

}  // namespace journal
