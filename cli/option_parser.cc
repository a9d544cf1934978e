/*
 * Reads the arguments after the program's name in one pass against a table of options and stops at
 * the first error. Help and version are only noted, while other options and the operands go to the
 * handler, whose message, if not empty, becomes the error. The request is chosen after the loop,
 * so a bad argument wins over --help wherever it stands, and help wins over version.
 */
#include "cli/option_parser.h"

#include <algorithm>
#include <optional>

namespace cli {
namespace {

class Parser {
 public:
  Parser(std::span<const Option> table, OptionHandler& handler)
      : table_(table), handler_(handler) {}

  Parsed parse(int argc, const char* const* argv) {
    bool options_end = false;
    for (int i = 1; i < argc && error_.empty(); ++i) {
      const std::string_view arg = argv[i];
      // Holds i by reference, so taking a value also moves the loop past it: "--format json" uses
      // up two arguments.
      const auto next_value = [&]() -> std::optional<std::string_view> {
        if (i + 1 >= argc) return std::nullopt;
        return std::string_view(argv[++i]);
      };
#ifdef _WIN32
      // As the system's own commands take it.
      if (!options_end && arg == "/?") {
        help_ = true;
        continue;
      }
#endif
      // A lone "-" and an empty argument are operands; the size is tested before arg[1] is read
      // further down.
      if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
        error_ = handler_.operand(arg);
      } else if (arg == "--") {
        options_end = true;
      } else if (arg[1] == '-') {
        long_option(arg, next_value);
      } else {
        short_options(arg);
      }
    }
    Parsed parsed;
    if (!error_.empty()) {
      parsed.request = Request::kBadUsage;
      parsed.error = error_;
    } else if (help_) {
      parsed.request = Request::kHelp;
    } else if (version_) {
      parsed.request = Request::kVersion;
    }
    return parsed;
  }

 private:
  template <typename NextValue>
  void long_option(std::string_view arg, NextValue next_value) {
    const std::string_view body = arg.substr(2);
    const std::size_t eq = body.find('=');
    // Without a "=" eq is npos and the name is the whole body; "--format=json" has eq 6, the name
    // "format" and the value "json". Names must match in full, so "--form" is not recognized.
    const std::string_view name = body.substr(0, eq);
    const auto found =
        std::find_if(table_.begin(), table_.end(),
                     [&](const Option& o) { return o.long_name == name; });
    if (found == table_.end()) {
      error_ = "unrecognized option " + quoted(arg);
      return;
    }
    const std::string shown = quoted(std::string("--").append(name));
    if (!found->takes_value) {
      if (eq != std::string_view::npos) {
        error_ = "option " + shown + " doesn't allow an argument";
        return;
      }
      apply(*found, {});
      return;
    }
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) {
      // "--format=" gives an empty value, not a missing one, and the handler judges it.
      value = body.substr(eq + 1);
    } else if (found->value_optional) {
      // An optional value counts only after "="; the next argument is left to be read by itself.
      error_ = handler_.option_alone(found->id);
      return;
    } else {
      value = next_value();
    }
    if (!value) {
      error_ = "option " + shown + " requires an argument";
      return;
    }
    apply(*found, *value);
  }

  // Only flags have short names, so a group is a run of flags.
  void short_options(std::string_view arg) {
    for (const char c : arg.substr(1)) {
      const auto found =
          std::find_if(table_.begin(), table_.end(), [&](const Option& o) {
            // '\0' marks an option that has no short name.
            return o.short_name != '\0' && o.short_name == c;
          });
      if (found == table_.end()) {
        error_ = "invalid option -- " + quoted(std::string(1, c));
        return;
      }
      apply(*found, {});
      // Stops inside the group, so that a later flag cannot replace the first error.
      if (!error_.empty()) return;
    }
  }

  void apply(const Option& option, std::string_view value) {
    // Help and version are caught here for every program, so a handler never gets their ids.
    if (option.id == kHelpId) {
      help_ = true;
    } else if (option.id == kVersionId) {
      version_ = true;
    } else {
      error_ = handler_.option(option.id, value);
    }
  }

  std::span<const Option> table_;
  OptionHandler& handler_;
  std::string error_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace

Parsed parse_options(std::span<const Option> table, int argc,
                     const char* const* argv, OptionHandler& handler) {
  return Parser(table, handler).parse(argc, argv);
}

std::string quoted(std::string_view s) {
  std::string q = "'";
  q.append(s).append("'");
  return q;
}

std::string FileOperand::take(std::string_view operand) {
  // A flag tells whether an operand came, since the name cannot: dbcheck's starts out as the
  // default file.
  if (given_) return "extra operand " + quoted(operand);
  if (operand.empty()) return "empty file operand";
  given_ = true;
  name_ = std::string(operand);
  return {};
}

}  // namespace cli
