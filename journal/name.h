// Where the purge's journal of a file lies.
#pragma once

#include <cstddef>
#include <string>

#include "io/status.h"
#include "os/file.h"

namespace journal {

// The journal lies beside the file's real path (every symbolic link
// resolved), so that each name of the file finds it: "sp.dat-journal".
inline constexpr const char* kJournalSuffix = "-journal";
// Where that is longer than the directory allows, it takes the name's
// first kKeptPrefix bytes (fewer, where the directory allows less), "-",
// 16 hex digits of the XXH3 of the whole name, and the suffix.
inline constexpr std::size_t kKeptPrefix = 200;

struct JournalName {
  std::string real;   // the file's real path
  std::string path;   // where it lies
  std::string shown;  // how a diagnostic names it: beside the name as given
};

// The journal's name for a file `base` in a directory whose names may be
// `longest` bytes long.
std::string journal_base_name(const std::string& base, std::size_t longest);

// The journal of the file named `path`, which exists.
io::Status journal_name_of(os::FileSystem& fs, const std::string& path,
                           JournalName* name);

// Whether `path`, which need not exist, names the place of the journal
// of the file named `database`, however it is spelled: a file made there
// would be taken for an interrupted purge's journal.
bool is_journal_place(os::FileSystem& fs, const std::string& path,
                      const std::string& database);

}  // namespace journal
