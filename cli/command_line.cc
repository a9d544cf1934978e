#include "cli/command_line.h"

#include <algorithm>
#include <span>

#include "cli/diagnostics.h"
#include "cli/standard_output.h"
#include "dbfile/buffered_writer.h"

namespace cli {
namespace {

using dbfile::Status;

enum class Id { kHelp, kVersion, kFormat, kEncoding, kDryRun, kVerbose };

struct Option {
  Id id;
  char short_name;  // '\0' when it has none
  std::string_view long_name;
  bool takes_value;
};

constexpr Option kListOptions[] = {
    {Id::kHelp, '\0', "help", false},
    {Id::kVersion, '\0', "version", false},
    {Id::kFormat, '\0', "format", true},
    {Id::kEncoding, '\0', "encoding", true},
};

constexpr Option kPurgeOptions[] = {
    {Id::kHelp, '\0', "help", false},
    {Id::kVersion, '\0', "version", false},
    {Id::kDryRun, 'n', "dry-run", false},
    {Id::kVerbose, 'v', "verbose", false},
};

std::string quoted(std::string_view s) {
  std::string q = "'";
  q.append(s).append("'");
  return q;
}

class Parser {
 public:
  explicit Parser(std::span<const Option> options) : options_(options) {}

  CommandLine parse(int argc, const char* const* argv) {
    bool help = false;
    bool version = false;
    bool operand_seen = false;
    bool options_end = false;
    for (int i = 1; i < argc && command_.error.empty(); ++i) {
      const std::string_view arg = argv[i];
      const auto next_value = [&]() -> std::optional<std::string_view> {
        if (i + 1 >= argc) return std::nullopt;
        return std::string_view(argv[++i]);
      };
      if (options_end || arg == "-" || arg.size() < 2 || arg[0] != '-') {
        if (operand_seen) {
          command_.error = "extra operand " + quoted(arg);
        } else if (arg.empty()) {
          command_.error = "empty file operand";
        } else {
          operand_seen = true;
          command_.file = std::string(arg);
        }
      } else if (arg == "--") {
        options_end = true;
      } else if (arg[1] == '-') {
        long_option(arg, next_value, &help, &version);
      } else {
        short_options(arg, &help, &version);
      }
    }
    if (!command_.error.empty()) {
      command_.request = Request::kBadUsage;
    } else if (help) {
      command_.request = Request::kHelp;
    } else if (version) {
      command_.request = Request::kVersion;
    }
    return command_;
  }

 private:
  template <typename NextValue>
  void long_option(std::string_view arg, NextValue next_value, bool* help,
                   bool* version) {
    const std::string_view body = arg.substr(2);
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const auto found =
        std::find_if(options_.begin(), options_.end(),
                     [&](const Option& o) { return o.long_name == name; });
    const Option* option = found == options_.end() ? nullptr : &*found;
    if (option == nullptr) {
      command_.error = "unrecognized option " + quoted(arg);
      return;
    }
    const std::string shown = quoted(std::string("--").append(name));
    if (!option->takes_value) {
      if (eq != std::string_view::npos) {
        command_.error = "option " + shown + " doesn't allow an argument";
        return;
      }
      apply(*option, {}, help, version);
      return;
    }
    std::optional<std::string_view> value;
    if (eq != std::string_view::npos) {
      value = body.substr(eq + 1);
    } else {
      value = next_value();
    }
    if (!value) {
      command_.error = "option " + shown + " requires an argument";
      return;
    }
    apply(*option, *value, help, version);
  }

  // Only flags have short names, so a group is a run of flags.
  void short_options(std::string_view arg, bool* help, bool* version) {
    for (const char c : arg.substr(1)) {
      const auto found =
          std::find_if(options_.begin(), options_.end(), [&](const Option& o) {
            return o.short_name != '\0' && o.short_name == c;
          });
      if (found == options_.end()) {
        command_.error = "invalid option -- " + quoted(std::string(1, c));
        return;
      }
      apply(*found, {}, help, version);
    }
  }

  void apply(const Option& option, std::string_view value, bool* help,
             bool* version) {
    switch (option.id) {
      case Id::kHelp: *help = true; break;
      case Id::kVersion: *version = true; break;
      case Id::kFormat:
        if (value == "text") {
          command_.format = Format::kText;
        } else if (value == "csv") {
          command_.format = Format::kCsv;
        } else if (value == "json") {
          command_.format = Format::kJson;
        } else {
          command_.error =
              "invalid format " + quoted(value) + " (text, csv or json)";
        }
        break;
      case Id::kEncoding:
        if (value.empty()) {
          command_.error = "empty encoding name";
        } else {
          command_.encoding = std::string(value);
          command_.encoding_given = true;
        }
        break;
      case Id::kDryRun: command_.dry_run = true; break;
      case Id::kVerbose: command_.verbose = true; break;
    }
  }

  std::span<const Option> options_;
  CommandLine command_;
};

// Under the write rule, so that it reads the same on every host as the
// programs' other output.
Status print_text(std::string_view text) {
  StandardOutput sink;
  dbfile::BufferedWriter out(sink, dbfile::kOutputBufferSize);
  out.put_text(text);
  return out.flush();
}

}  // namespace

CommandLine parse_list_command_line(int argc, const char* const* argv) {
  return Parser(kListOptions).parse(argc, argv);
}

CommandLine parse_purge_command_line(int argc, const char* const* argv) {
  return Parser(kPurgeOptions).parse(argc, argv);
}

int refuse(const ProgramText& text, std::string_view what) {
  // One write for both lines, so that nothing comes between them.
  std::string lines;
  lines.append(text.name).append(": ").append(what).append("\n");
  lines.append(text.usage);
  write_error_line(lines);
  return kUsageStatus;
}

std::optional<int> answer_command_line(const CommandLine& command,
                                       const ProgramText& text) {
  switch (command.request) {
    case Request::kRun: return std::nullopt;
    case Request::kBadUsage: return refuse(text, command.error);
    case Request::kHelp:
    case Request::kVersion: break;
  }
  const Status st =
      print_text(command.request == Request::kHelp ? text.help : text.version);
  if (!st.ok()) {
    report(text.name, kStandardOutputName, st);
    return kFailureStatus;
  }
  return 0;
}

}  // namespace cli
