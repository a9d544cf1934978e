// The command line both programs accept: nothing, --help or --version.
#pragma once

#include <optional>
#include <string_view>

#include "dbfile/status.h"

namespace cli {

using dbfile::Status;

// Exit status for a command line neither program accepts.
inline constexpr int kUsageStatus = 2;
// Exit status for every failure of the work itself.
inline constexpr int kFailureStatus = 255;

// What a program says of itself.
struct ProgramText {
  std::string_view name;     // for diagnostics
  std::string_view usage;    // one line, for a command line it refuses
  std::string_view help;     // for --help
  std::string_view version;  // for --version
};

// Answers --help and --version, and refuses any other command line, all
// without touching the database file. Returns the exit status to end
// with then, or nothing when the program is to do its work.
std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const ProgramText& text);

}  // namespace cli
