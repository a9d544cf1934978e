// The database file as every program takes it: opened by the name the
// command line gives ("-" standard input, where the program reads it),
// locked (shared to read, exclusive to change: a purge waits for readers
// and they for it), then looked at for an interrupted purge, which each
// program answers in its own way. One call, so that no program opens the
// file without its lock or reads one that a purge left half done.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "dbfile/slot_set.h"
#include "io/status.h"
#include "os/file.h"

namespace cli {

// What a program does once the lock is held about a purge that may have
// been interrupted (`name` as messages name the file): a status that is
// not ok ends the opening.
using InterruptedPurge = std::function<io::Status(
    os::FileSystem& fs, os::File& file, const std::string& name)>;

// The programs that only read refuse a half-compacted file.
io::Status refuse_interrupted(os::FileSystem& fs, os::File& file,
                              const std::string& name);

struct Database {
  std::unique_ptr<os::File> file;
  std::string name;  // as messages name it: as given, or "standard input"
  bool from_standard_input = false;
};

struct Opening {
  os::OpenMode mode = os::OpenMode::kRead;
  // "-" is standard input (no lock, no journal: no purge holds a pipe).
  bool standard_input = false;
  InterruptedPurge interrupted = refuse_interrupted;  // nullptr: none
  // Told once when another program holds the lock, with the name; by
  // default the program's one line on standard error.
  std::function<void(const std::string& name)> on_wait;
};

// Opens `operand` for `prog` as `how` says into `*db`, whose name is set
// first (for the message of a failure). The file system is the system's.
io::Status open_database(std::string_view prog, const std::string& operand,
                         const Opening& how, Database* db);

// The slots `set` of the open database `db`, found before anything is
// written, into `*slots`: a slot past the end of the data refuses the
// command line (usage status) as `program` refuses one. Standard input is
// read once: there only the pass itself finds its end, and nothing is
// looked for here. Returns the status to end with, or nothing to go on.
std::optional<int> select_slots(const ProgramText& program, Database& db,
                                const dbfile::SlotSet& set,
                                dbfile::Selection* slots);

}  // namespace cli
