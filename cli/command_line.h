// What each program does first with its command line: reads it (in
// UTF-8, as every name is held) with its own parser, over the table
// parser of cli/option_parser.h, and answers --help, --version and a
// command line it refuses, all without touching the database file.
#pragma once

#include <optional>
#include <string_view>

#include "cli/arguments.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/option_parser.h"

namespace cli {

// The file a program works on when the command line names none.
inline constexpr std::string_view kDefaultFile = "sp.dat";

// What a program says of itself.
struct ProgramText {
  std::string_view name;   // for diagnostics
  std::string_view usage;  // one line, for a command line it refuses
  std::string_view help;   // for --help
  // For --version: "NAME (cocktail-db-tools) VERSION", which the licence
  // notice follows.
  std::string_view version;
};

// Answers --help and --version and refuses a bad command line. Returns
// the exit status to end with then, or nothing when the program is to do
// its work.
std::optional<int> answer_command_line(const Parsed& parsed,
                                       const ProgramText& text);

// Reads the command line into `*options` with `parse` (the program's own,
// whose result holds the Parsed as `parsed`) and answers it as
// answer_command_line() does; for a command to run, makes a write past
// the file-size limit fail as any other (fail_writes_past_size_limit).
// Returns the status to end with when there is nothing to run.
template <typename Options>
std::optional<int> start(int argc, char** argv,
                         Options (*parse)(int argc, const char* const* argv),
                         const ProgramText& text, Options* options) {
  const Arguments args(argc, argv);
  *options = parse(args.count(), args.values());
  const std::optional<int> exit = answer_command_line(options->parsed, text);
  if (!exit) fail_writes_past_size_limit();
  return exit;
}

// Refuses the command line for a reason found after parsing (an encoding
// the converter does not know): "prog: what", then the usage line.
// Returns kUsageStatus.
int refuse(const ProgramText& text, std::string_view what);

}  // namespace cli
