// Finding the journal of a file: at its own name beside the file's real
// path, or, where none lies there, under any other name in that directory
// that a journal takes, by what it holds (the file renamed, or a second
// name left after the first was removed).
#pragma once

#include <string>

#include "io/status.h"
#include "journal/name.h"
#include "os/file.h"

namespace journal {

struct FoundJournal {
  std::string path;       // empty: none
  std::string shown;      // how a diagnostic names it
  bool own_name = false;  // at the file's own journal name
  // The file's own journal name holds the journal of this other file,
  // which exists: a purge of this file has nowhere to keep its own.
  std::string place_taken_by;
};

// Looks for the journal of `file`, whose own journal's name is `own`
// (journal_name_of). Anything at that name is the journal, whole or not,
// unless its header names another file that exists (journals swapped, or
// a file's journal kept under another's name): that journal is the other
// file's. A journal under another name is this file's when the file it
// names is gone or is this very file and every byte of `file` is what
// that purge may have left (Journal::prove); one that names another file
// that exists is that file's, and one that cannot be read is passed over.
// Reads the directory once, and only the header of a name that a journal
// takes (one that ends in "-journal") but of those that bind the file.
io::Status find_journal(os::FileSystem& fs, os::File& file,
                        const JournalName& own, FoundJournal* found);

// For the programs that only read: ok when no purge of `file` (named
// `path`) was interrupted, else the reason to give, naming the journal
// when it lies under another name.
io::Status check_not_interrupted(os::FileSystem& fs, os::File& file,
                                 const std::string& path);

}  // namespace journal
