// A command line read against a program's own table of options, as other
// tools read theirs: options and operands in any order, "--" ends the
// options, a long option's value after "=" or as the next argument, short
// flags grouped ("-nv"), the last of a repeated option winning (each is
// handed over in turn). A long option is only ever its whole name: no
// abbreviation is taken, so that a mistyped one is refused rather than
// read as another. What an option means is the program's alone: each
// row of its table says what it does to the program's Options
// (list/options.cc, purge/options.cc, check/options.cc). The same table
// tells the shells' completion what to offer (completion/), so that
// what is offered and what is taken cannot drift apart.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class Request {
  kRun,       // do the work
  kHelp,      // --help (or -h) anywhere on an accepted command line
  kVersion,   // --version (and no --help)
  kBadUsage,  // refused: the file must not be touched
};

struct Parsed {
  Request request = Request::kRun;
  std::string error;  // for kBadUsage, what was wrong
};

enum class Takes {
  kNothing,        // a flag
  kValue,          // after "=" or as the next argument
  kOptionalValue,  // only after "=": alone, it is handed over as none
};

// What a row says of its option, apart from what it does.
struct OptionInfo {
  char short_name = '\0';  // only a flag has one
  std::string_view long_name;
  Takes takes = Takes::kNothing;
  // The words its value may be, space-separated, for the shells to offer
  // (the row's own take() is what refuses others); empty for any.
  std::string_view words = {};
  bool file = false;  // its value names a file
  // Its value is a comma-separated list of the words ("slot,name").
  bool comma_separated = false;
  // Taken only where the option named here ends with one of the words
  // after its "=" (the last given, or that option's `fallback`):
  // "format=csv json sql". Refused otherwise, and not offered.
  std::string_view only_with = {};
  // The option it cannot be given with ("dry-run"): refused, not offered.
  std::string_view not_with = {};
  // For `only_with`: the word that stands when the option is not given.
  std::string_view fallback = {};
};

// The value handed to a row: none for a flag, and for an optional value
// not given.
using Value = std::optional<std::string_view>;

// A row of a program's table: what it is, and what it does to the
// program's Options (`take` returns what was wrong with the value, or an
// empty string).
template <typename Options>
struct OptionRule {
  OptionInfo info;
  std::string (*take)(Options& options, Value value);
};

// A flag's row's take(): sets the member.
template <auto kMember, typename Options>
std::string set_flag(Options& options, Value /*value*/) {
  options.*kMember = true;
  return {};
}

// The two options every program has, which the reader answers itself.
inline constexpr OptionInfo kHelpInfo = {.short_name = 'h',
                                         .long_name = "help"};
inline constexpr OptionInfo kVersionInfo = {.long_name = "version"};

// What the reader hands to the program's rows, by their place in the
// table.
class OptionHandler {
 public:
  virtual std::string option(std::size_t row, Value value) = 0;
  virtual std::string operand(std::string_view operand) = 0;

 protected:
  ~OptionHandler() = default;
};

// Reads argv[1] to argv[argc - 1] against `table` (without --help and
// --version, which it adds), handing each option and operand to
// `handler`, then refuses what `only_with` and `not_with` rule out; the
// first thing found wrong, by the reader or the handler, is the one
// named. On Windows "/?" is --help too.
Parsed parse_options(std::span<const OptionInfo> table, int argc,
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
  std::string take(std::string_view operand);

 private:
  std::string& name_;
  bool given_ = false;
};

// Reads the command line into Options, whose `file` member takes the
// operand and whose `parsed` member the outcome, over the program's
// table; then `check` (if any) says what the options are wrong in
// together.
template <typename Options>
Options parse(std::span<const OptionRule<Options>> table,
              std::string (*check)(const Options&), int argc,
              const char* const* argv) {
  class Rows final : public OptionHandler {
   public:
    Rows(std::span<const OptionRule<Options>> t, Options& o)
        : table_(t), options_(o) {}
    std::string option(std::size_t row, Value value) override {
      return table_[row].take(options_, value);
    }
    std::string operand(std::string_view operand) override {
      return file_.take(operand);
    }

   private:
    std::span<const OptionRule<Options>> table_;
    Options& options_;
    FileOperand file_{&options_.file};
  };
  Options options;
  std::vector<OptionInfo> infos(table.size());
  std::transform(table.begin(), table.end(), infos.begin(),
                 [](const OptionRule<Options>& rule) { return rule.info; });
  Rows rows(table, options);
  options.parsed = parse_options(infos, argc, argv, rows);
  if (options.parsed.request != Request::kBadUsage && check != nullptr) {
    if (std::string why = check(options); !why.empty()) {
      options.parsed = {Request::kBadUsage, std::move(why)};
    }
  }
  return options;
}

}  // namespace cli
