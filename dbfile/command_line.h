// The command line both programs accept: nothing, --help or --version.
#pragma once

#include <string_view>

#include "dbfile/status.h"

namespace dbfile {

// Exit status for a command line neither program accepts.
inline constexpr int kUsageStatus = 2;

enum class Request {
  kRun,       // no arguments: do the work on the file
  kHelp,      // --help alone
  kVersion,   // --version alone
  kBadUsage,  // anything else: the file must not be touched
};

Request parse_command_line(int argc, const char* const* argv);

// Writes `text` to standard output under the write rule, so that it reads
// the same on every host as the programs' other output.
Status print_text(std::string_view text);

}  // namespace dbfile
