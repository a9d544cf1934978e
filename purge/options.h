// dbpurge's command line:
//   dbpurge [-n|--dry-run] [-q|--quiet] [-v|--verbose] [--backup[=SUFFIX]]
//           [--force] [FILE]
// and --help (-h) and --version, read over cli/option_parser.h.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "cli/option_parser.h"

namespace purge {

struct Options {
  cli::Parsed parsed;
  // The file operand as given, to open and to name in messages; "-" for
  // standard input, which only a dry run takes.
  std::string file{cli::kDefaultFile};
  bool dry_run = false;
  bool quiet = false;  // no message
  bool verbose = false;
  // Empty: no backup. Else what --backup adds to the file's name.
  std::string backup_suffix;
  // Purge a file that shows the signature of a lost journal all the same.
  bool force = false;
};

// Its words, its table.
extern const cli::Program<Options> kProgram;

}  // namespace purge
