// dbcheck's command line, dbcheck [--format=text|json] [FILE], with
// --help (-h) and --version: read by the shared parser, in dbcheck's own
// words.
#pragma once

#include <optional>
#include <string>

#include "check/report.h"
#include "cli/command_line.h"

namespace check {

struct Options {
  Format format = Format::kText;
  std::string file;  // as given, to open and to name in messages
};

// What main does first, as cli::start() does for the other programs:
// `exit` is the status to end with when there is nothing to check
// (--help, --version, a command line refused).
struct Start {
  Options options;
  std::optional<int> exit;
};
Start start(int argc, char** argv, const cli::ProgramText& text);

}  // namespace check
