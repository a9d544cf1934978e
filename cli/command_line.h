// What each program does first with its command line: reads it over
// its own table (cli/option_parser.h) and answers --help, --version and
// a command line it refuses, all without touching the database file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "cli/option_parser.h"

namespace cli {

// The file a program works on when the command line names none.
inline constexpr std::string_view kDefaultFile = "sp.dat";

// What --help ends with, after a blank line, where a program has no
// statuses of its own.
inline constexpr std::string_view kExitStatusHelp =
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";

// What a program says of itself.
struct ProgramText {
  std::string_view name;   // for diagnostics, and --version
  std::string_view usage;  // its lines, for a command line it refuses
  // What --help shows after the usage and a blank line, then after
  // another its exit statuses.
  std::string_view help_body;
  std::string_view exit_status_help = kExitStatusHelp;
};

// A program's command line: its words, its table, and what its options
// are wrong in together (nullptr: nothing).
template <typename Options>
struct Program {
  ProgramText text;
  std::span<const OptionRule<Options>> options;
  std::string (*check)(const Options& options) = nullptr;
};

// The command line as `program` reads it.
template <typename Options>
Options parse(const Program<Options>& program, int argc,
              const char* const* argv) {
  return parse<Options>(program.options, program.check, argc, argv);
}

// Answers --help and --version and refuses a bad command line. Returns
// the exit status to end with then, or nothing when the program is to do
// its work.
std::optional<int> answer_command_line(const Parsed& parsed,
                                       const ProgramText& text);

// Reads the command line (in UTF-8, as every name is held) into
// `*options` and answers it as answer_command_line() does; for a command
// to run, makes a write past the file-size limit fail as any other
// (fail_writes_past_size_limit). Returns the status to end with when
// there is nothing to run.
template <typename Options>
std::optional<int> start(int argc, char** argv, const Program<Options>& program,
                         Options* options) {
  const Arguments args(argc, argv);
  *options = parse(program, args.count(), args.values());
  const std::optional<int> exit =
      answer_command_line(options->parsed, program.text);
  if (!exit) fail_writes_past_size_limit();
  return exit;
}

// Refuses the command line for a reason found after parsing (an encoding
// the converter does not know): "prog: what", then the usage line.
// Returns kUsageStatus.
int refuse(const ProgramText& text, std::string_view what);

}  // namespace cli
