#include "cli/option_parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace cli {
namespace {

// Whether `word` is one of the space-separated `words`.
bool has_word(std::string_view words, std::string_view word) {
  std::size_t from = 0;
  while (from <= words.size()) {
    const std::size_t space = std::min(words.find(' ', from), words.size());
    if (words.substr(from, space - from) == word) return true;
    from = space + 1;
  }
  return false;
}

class Parser {
 public:
  Parser(std::span<const OptionInfo> table, OptionHandler& handler)
      : table_(table), handler_(handler), last_(table.size()) {}

  Parsed parse(int argc, const char* const* argv) {
    bool options_end = false;
    for (int i = 1; i < argc && error_.empty(); ++i) {
      const std::string_view arg = argv[i];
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
    if (error_.empty()) rule_out();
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
    const std::string_view name = body.substr(0, eq);
    const std::optional<std::size_t> row =
        find([&](const OptionInfo& o) { return o.long_name == name; });
    if (!row) {
      error_ = "unrecognized option " + quoted(arg);
      return;
    }
    const Takes takes = info(*row).takes;
    const std::string shown = quoted(std::string("--").append(name));
    if (takes == Takes::kNothing) {
      if (eq != std::string_view::npos) {
        error_ = "option " + shown + " doesn't allow an argument";
        return;
      }
      apply(*row, std::nullopt);
      return;
    }
    Value value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else if (takes == Takes::kValue) {
      value = next_value();
      if (!value) {
        error_ = "option " + shown + " requires an argument";
        return;
      }
    }
    apply(*row, value);
  }

  // Only flags have short names, so a group is a run of flags.
  void short_options(std::string_view arg) {
    for (const char c : arg.substr(1)) {
      const std::optional<std::size_t> row = find([&](const OptionInfo& o) {
        return o.short_name != '\0' && o.short_name == c;
      });
      if (!row) {
        error_ = "invalid option -- " + quoted(std::string(1, c));
        return;
      }
      apply(*row, std::nullopt);
      if (!error_.empty()) return;
    }
  }

  // Rows past the program's table are --help and --version.
  static constexpr std::size_t kHelpRow = ~std::size_t{0};
  static constexpr std::size_t kVersionRow = kHelpRow - 1;

  const OptionInfo& info(std::size_t row) const {
    return row == kHelpRow      ? kHelpInfo
           : row == kVersionRow ? kVersionInfo
                                : table_[row];
  }

  template <typename Matches>
  std::optional<std::size_t> find(Matches matches) const {
    if (matches(kHelpInfo)) return kHelpRow;
    if (matches(kVersionInfo)) return kVersionRow;
    const auto found = std::find_if(table_.begin(), table_.end(), matches);
    if (found == table_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - table_.begin());
  }

  void apply(std::size_t row, Value value) {
    if (row == kHelpRow) {
      help_ = true;
    } else if (row == kVersionRow) {
      version_ = true;
    } else {
      last_[row] = std::string(value.value_or(""));
      error_ = handler_.option(row, value);
    }
  }

  // The row of the option named `name`.
  std::optional<std::size_t> row_named(std::string_view name) const {
    return find([&](const OptionInfo& o) { return o.long_name == name; });
  }

  // What the rows' only_with and not_with rule out, once all are taken.
  void rule_out() {
    for (std::size_t row = 0; row < table_.size() && error_.empty(); ++row) {
      if (!last_[row]) continue;
      const OptionInfo& o = table_[row];
      if (!o.not_with.empty()) {
        const std::optional<std::size_t> other = row_named(o.not_with);
        if (other && *other < last_.size() && last_[*other]) {
          error_ = "--" + std::string(o.long_name) + " and --" +
                   std::string(o.not_with) + " cannot be combined";
          return;
        }
      }
      if (o.only_with.empty()) continue;
      // The word the other option stands at: the last given, or its
      // fallback.
      const std::size_t eq = o.only_with.find('=');
      const std::optional<std::size_t> other =
          row_named(o.only_with.substr(0, eq));
      if (!other || *other >= last_.size()) continue;
      const std::string word =
          last_[*other] ? *last_[*other] : std::string(table_[*other].fallback);
      if (!has_word(o.only_with.substr(eq + 1), word)) {
        error_ = "option " + quoted("--" + std::string(o.long_name)) +
                 " does not apply to --" +
                 std::string(o.only_with.substr(0, eq)) + "=" + word;
      }
    }
  }

  std::span<const OptionInfo> table_;
  OptionHandler& handler_;
  // Each row's last value, once given (a flag's empty).
  std::vector<std::optional<std::string>> last_;
  std::string error_;
  bool help_ = false;
  bool version_ = false;
};

}  // namespace

Parsed parse_options(std::span<const OptionInfo> table, int argc,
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
