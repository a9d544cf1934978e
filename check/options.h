// dbcheck's command line:
//   dbcheck [--format=text|json] [--max-findings=N] [--slots=LIST]
//           [--progress|--no-progress] [FILE]
// and --help (-h) and --version, read over cli/option_parser.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "check/report.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "dbfile/slot_set.h"

namespace check {

struct Options {
  cli::Parsed parsed;
  // The file operand as given, to open and to name in messages.
  std::string file{cli::kDefaultFile};
  Format format = Format::kText;
  std::optional<std::uint64_t> max_findings;  // 1 or more; none: all
  cli::ProgressAsked progress = cli::ProgressAsked::kDefault;
  dbfile::SlotSet slots;  // --slots: which slots; every one by default
};

// Its words, its table.
extern const cli::Program<Options> kProgram;

}  // namespace check
