// dbcheck's command line:
//   dbcheck [--format=text|json] [FILE]
// and --help (-h) and --version, read by cli/option_parser.h.
#pragma once

#include <string>

#include "check/report.h"
#include "cli/command_line.h"
#include "cli/option_parser.h"

namespace check {

struct Options {
  cli::Parsed parsed;
  // The file operand as given, to open and to name in messages.
  std::string file{cli::kDefaultFile};
  Format format = Format::kText;
};

Options parse_options(int argc, const char* const* argv);

}  // namespace check
