// The command lines of both programs:
//   dblist [--format=text|csv|json|sql] [--encoding=NAME] [--records=WHICH]
//          [--columns=LIST] [--no-header] [--delimiter=CHAR] [--bom]
//          [--table=NAME] [--output=FILE] [FILE]
//   dbpurge [-n|--dry-run] [-v|--verbose] [FILE]
//   dbcheck [--format=text|json] [FILE]
// and --help and --version for each (-h too for dbcheck). Parsed as other tools
// do: options and the operand in any order, "--" ends the options, a long
// option's value after "=" or as the next argument, short options grouped
// ("-nv"), the last of a repeated option wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Exit status for a command line neither program accepts.
inline constexpr int kUsageStatus = 2;
// Exit status for every failure of the work itself.
inline constexpr int kFailureStatus = 255;

// The file a program works on when the command line names none.
inline constexpr const char* kDefaultFile = "sp.dat";
// The file's code page when the command line names none: MS-DOS's.
inline constexpr const char* kDefaultEncoding = "cp437";

enum class Request {
  kRun,       // do the work on the file
  kHelp,      // --help anywhere on an accepted command line
  kVersion,   // --version (and no --help)
  kBadUsage,  // refused: the file must not be touched
};

enum class Format { kText, kCsv, kJson, kSql };

// Which records dblist shows.
enum class Records { kAll, kKept, kDeleted };

// The exports' columns, in their default order.
enum class Column { kSlot, kName, kFavourite, kKind, kDeletion, kText };

struct CommandLine {
  Request request = Request::kRun;
  // For kBadUsage, what was wrong, e.g. "extra operand 'b.dat'".
  std::string error;
  // The file operand as given, to open and to name in messages.
  std::string file = kDefaultFile;
  // dblist only, but for the format, which dbcheck has too.
  Format format = Format::kText;
  std::string encoding = kDefaultEncoding;  // the file's code page
  bool encoding_given = false;
  Records records = Records::kAll;
  // The exports' shape; each option is refused where it means nothing.
  std::vector<Column> columns = {Column::kSlot,      Column::kName,
                                 Column::kFavourite, Column::kKind,
                                 Column::kDeletion,  Column::kText};
  bool header = true;             // csv
  char delimiter = ',';           // csv
  bool bom = false;               // csv
  std::string table = "records";  // sql
  // Where the output goes; empty for standard output.
  std::string output;
  // dbpurge only.
  bool dry_run = false;
  bool verbose = false;
};

CommandLine parse_list_command_line(int argc, const char* const* argv);
CommandLine parse_purge_command_line(int argc, const char* const* argv);
// dbcheck's: its format is text or json (check/options.h).
CommandLine parse_check_command_line(int argc, const char* const* argv);

// What a program says of itself.
struct ProgramText {
  std::string_view name;     // for diagnostics
  std::string_view usage;    // one line, for a command line it refuses
  std::string_view help;     // for --help
  std::string_view version;  // for --version
};

// Answers --help and --version and refuses a bad command line, all without
// touching the database file. Returns the exit status to end with then, or
// nothing when the program is to do its work.
std::optional<int> answer_command_line(const CommandLine& command,
                                       const ProgramText& text);

// What each main does first: reads its command line (in UTF-8, as every
// name is held) with `parse` and answers it as answer_command_line()
// does; for a command to run, makes a write past the file-size limit fail
// as any other (fail_writes_past_size_limit). `exit` is the status to end
// with when there is nothing to run.
struct Start {
  CommandLine command;
  std::optional<int> exit;
};
Start start(int argc, char** argv,
            CommandLine (*parse)(int argc, const char* const* argv),
            const ProgramText& text);

// Refuses the command line for a reason found after parsing (an encoding
// the converter does not know): "prog: what", then the usage line.
// Returns kUsageStatus.
int refuse(const ProgramText& text, std::string_view what);

}  // namespace cli
