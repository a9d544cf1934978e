// A command line read against a program's own table of options, as other
// tools read theirs: options and operands in any order, "--" ends the
// options, a long option's value after "=" or as the next argument, short
// flags grouped ("-nv"), the last of a repeated option winning (each is
// handed over in turn). A long option is only ever its whole name: no
// abbreviation is taken, so that a mistyped one is refused rather than
// read as another. What an option means is the program's alone
// (list/options.h, purge/options.h); the parser knows only the table.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cli {

enum class Request {
  kRun,       // do the work
  kHelp,      // --help (or -h) anywhere on an accepted command line
  kVersion,   // --version (and no --help)
  kBadUsage,  // refused: the file must not be touched
};

struct Option {
  int id;           // the program's own number for it
  char short_name;  // '\0' when it has none; only a flag has one
  std::string_view long_name;
  bool takes_value;
  // With `takes_value`: the value only after "=", the option alone without
  // one (handed over as empty), as --backup[=SUFFIX].
  bool value_optional = false;
};

// The two options every program has, which the parser answers itself.
inline constexpr int kHelpId = -1;
inline constexpr int kVersionId = -2;
inline constexpr Option kHelpOption = {kHelpId, 'h', "help", false};
inline constexpr Option kVersionOption = {kVersionId, '\0', "version", false};

// What a program does with each option and operand, in the order given.
// Each returns what was wrong (e.g. "invalid format 'xml' (text, csv,
// json or sql)"), or an empty string.
class OptionHandler {
 public:
  // The option `id` of the table, with its value (empty for a flag).
  virtual std::string option(int id, std::string_view value) = 0;
  // An option whose value is optional, given without one.
  virtual std::string option_alone(int id) { return option(id, {}); }
  virtual std::string operand(std::string_view operand) = 0;

 protected:
  ~OptionHandler() = default;
};

struct Parsed {
  Request request = Request::kRun;
  std::string error;  // for kBadUsage, what was wrong
};

// Reads argv[1] to argv[argc - 1] against `table`, handing each option
// and operand to `handler`; the first thing found wrong, by the parser or
// the handler, is the one named. On Windows "/?" is --help too.
Parsed parse_options(std::span<const Option> table, int argc,
                     const char* const* argv, OptionHandler& handler);

// `s` in single quotes, as the refusals show what they refuse.
std::string quoted(std::string_view s);

// What names a standard stream where a file is asked for: standard input
// as the file operand, standard output as an output file.
inline constexpr std::string_view kStandardStream = "-";

// The one operand every program takes: the file, into `*name`, which
// holds the name to use when none is given. An empty one is refused, and
// so is any after the first.
class FileOperand {
 public:
  explicit FileOperand(std::string* name) : name_(*name) {}
  // For OptionHandler::operand().
  std::string take(std::string_view operand);

 private:
  std::string& name_;
  bool given_ = false;
};

}  // namespace cli
