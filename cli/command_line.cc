#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/arguments.h"
#include "cli/diagnostics.h"
#include "cli/standard_output.h"
#include "dbfile/journal_name.h"
#include "dbfile/layout.h"
#include "io/buffered_writer.h"

namespace cli {
namespace {

using io::Status;

// The words that --format and --records take.
constexpr std::pair<std::string_view, Format> kFormats[] = {
    {"text", Format::kText},
    {"csv", Format::kCsv},
    {"json", Format::kJson},
    {"sql", Format::kSql},
};
// dbcheck's report: text or JSON Lines.
constexpr std::pair<std::string_view, Format> kReportFormats[] = {
    {"text", Format::kText},
    {"json", Format::kJson},
};
constexpr std::pair<std::string_view, Records> kRecordChoices[] = {
    {"all", Records::kAll},
    {"kept", Records::kKept},
    {"deleted", Records::kDeleted},
};

// The value a word names in such a list, if it names one.
template <typename T, std::size_t N>
std::optional<T> named(const std::pair<std::string_view, T> (&words)[N],
                       std::string_view word) {
  for (const auto& [name, value] : words) {
    if (name == word) return value;
  }
  return std::nullopt;
}

enum class Id {
  kHelp,
  kVersion,
  kFormat,
  kReportFormat,
  kEncoding,
  kRecords,
  kColumns,
  kNoHeader,
  kDelimiter,
  kBom,
  kTable,
  kOutput,
  kDryRun,
  kVerbose,
};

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
    {Id::kRecords, '\0', "records", true},
    {Id::kColumns, '\0', "columns", true},
    {Id::kNoHeader, '\0', "no-header", false},
    {Id::kDelimiter, '\0', "delimiter", true},
    {Id::kBom, '\0', "bom", false},
    {Id::kTable, '\0', "table", true},
    {Id::kOutput, '\0', "output", true},
};

// The exports' columns by name, in their default order.
constexpr std::pair<std::string_view, Column> kColumnNames[] = {
    {"slot", Column::kSlot},           {"name", Column::kName},
    {"favourite", Column::kFavourite}, {"kind", Column::kKind},
    {"deletion", Column::kDeletion},   {"text", Column::kText},
};

// Each row repeats the table name, so it is kept short (PostgreSQL keeps
// only 63 bytes of one anyway).
constexpr std::size_t kMaxTableName = 128;

// What each shape option applies to, for a refusal that names it.
struct ShapeRule {
  Id id;
  std::string_view option;
  bool text, csv, json, sql;
};
constexpr ShapeRule kShapeRules[] = {
    {Id::kColumns, "--columns", false, true, true, true},
    {Id::kNoHeader, "--no-header", false, true, false, false},
    {Id::kDelimiter, "--delimiter", false, true, false, false},
    {Id::kBom, "--bom", false, true, false, false},
    {Id::kTable, "--table", false, false, false, true},
};

constexpr Option kPurgeOptions[] = {
    {Id::kHelp, '\0', "help", false},
    {Id::kVersion, '\0', "version", false},
    {Id::kDryRun, 'n', "dry-run", false},
    {Id::kVerbose, 'v', "verbose", false},
};

constexpr Option kCheckOptions[] = {
    {Id::kHelp, 'h', "help", false},
    {Id::kVersion, '\0', "version", false},
    {Id::kReportFormat, '\0', "format", true},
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
    if (command_.error.empty()) check_shape();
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

  // A shape option the format has no use for is refused, rather than
  // ignored as if it had been applied.
  void check_shape() {
    for (const ShapeRule& rule : kShapeRules) {
      if (!given_[static_cast<std::size_t>(rule.id)]) continue;
      const Format f = command_.format;
      const bool applies = f == Format::kText   ? rule.text
                           : f == Format::kCsv  ? rule.csv
                           : f == Format::kJson ? rule.json
                                                : rule.sql;
      if (!applies) {
        command_.error =
            "option " + quoted(rule.option) +
            " does not apply to --format=" + std::string(format_name(f));
        return;
      }
    }
    if (!command_.output.empty() && command_.output == command_.file) {
      command_.error =
          "the output " + quoted(command_.output) + " is the database file";
    }
    // A file there would be taken for an interrupted purge's journal (the
    // listing also checks the journal's real place, however spelled).
    if (!command_.output.empty() &&
        command_.output == command_.file + dbfile::kJournalSuffix) {
      command_.error = "the output " + quoted(command_.output) +
                       " is the database file's journal";
    }
  }

  static std::string_view format_name(Format f) {
    for (const auto& [name, format] : kFormats) {
      if (format == f) return name;
    }
    return "";
  }

  void set_columns(std::string_view list) {
    std::vector<Column> columns;
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = list.find(',', from);
      const std::string_view item = list.substr(from, comma - from);
      const auto* found =
          std::find_if(std::begin(kColumnNames), std::end(kColumnNames),
                       [&](const auto& named) { return named.first == item; });
      if (found == std::end(kColumnNames)) {
        command_.error = "unknown column " + quoted(item) +
                         " (slot, name, favourite, kind, deletion, text)";
        return;
      }
      if (std::find(columns.begin(), columns.end(), found->second) !=
          columns.end()) {
        command_.error = "column " + quoted(item) + " named twice";
        return;
      }
      columns.push_back(found->second);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    command_.columns = std::move(columns);
  }

  // One ASCII character that no value of the export holds unquoted:
  // not a letter or digit (the numbers and words), a quote or a line end.
  void set_delimiter(std::string_view value) {
    if (value == "\\t") value = "\t";  // as typed without the shell's help
    if (value.size() != 1) {
      command_.error =
          "the delimiter " + quoted(value) + " is not one character";
      return;
    }
    const auto c = static_cast<unsigned char>(value[0]);
    const bool usable = c == '\t' || (c >= 0x20 && c < 0x7F && c != '"' &&
                                      std::isalnum(c) == 0);
    if (!usable) {
      command_.error = "unusable delimiter " + quoted(value) +
                       " (a quote, a control character, a letter or a digit)";
      return;
    }
    command_.delimiter = value[0];
  }

  void set_table(std::string_view value) {
    if (value.empty()) {
      command_.error = "empty table name";
    } else if (value.size() > kMaxTableName) {
      command_.error =
          "table name longer than " + std::to_string(kMaxTableName) + " bytes";
    } else if (std::any_of(value.begin(), value.end(), [](char c) {
                 const auto u = static_cast<unsigned char>(c);
                 return u < 0x20 || u == 0x7F;
               })) {
      command_.error = "a control character in the table name";
    } else {
      command_.table = std::string(value);
    }
  }

  void apply(const Option& option, std::string_view value, bool* help,
             bool* version) {
    given_[static_cast<std::size_t>(option.id)] = true;
    switch (option.id) {
      case Id::kHelp: *help = true; break;
      case Id::kVersion: *version = true; break;
      case Id::kFormat:
        if (const auto format = named(kFormats, value)) {
          command_.format = *format;
        } else {
          command_.error =
              "invalid format " + quoted(value) + " (text, csv, json or sql)";
        }
        break;
      case Id::kReportFormat:
        if (const auto format = named(kReportFormats, value)) {
          command_.format = *format;
        } else {
          command_.error =
              "invalid format " + quoted(value) + " (text or json)";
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
      case Id::kRecords:
        if (const auto records = named(kRecordChoices, value)) {
          command_.records = *records;
        } else {
          command_.error =
              "invalid records " + quoted(value) + " (all, kept or deleted)";
        }
        break;
      case Id::kColumns: set_columns(value); break;
      case Id::kNoHeader: command_.header = false; break;
      case Id::kDelimiter: set_delimiter(value); break;
      case Id::kBom: command_.bom = true; break;
      case Id::kTable: set_table(value); break;
      case Id::kOutput:
        if (value.empty()) {
          command_.error = "empty output file name";
        } else {
          command_.output = std::string(value);
        }
        break;
      case Id::kDryRun: command_.dry_run = true; break;
      case Id::kVerbose: command_.verbose = true; break;
    }
  }

  std::span<const Option> options_;
  CommandLine command_;
  // Which options the command line gave, by Id.
  std::array<bool, static_cast<std::size_t>(Id::kVerbose) + 1> given_{};
};

// In the host's line ends, as its other tools print theirs: LF on POSIX,
// CR LF (the write rule's) on Windows. Only the listing keeps the file's.
Status print_text(std::string_view text) {
  StandardOutput sink;
  io::BufferedWriter out(sink, cli::kOutputBufferSize);
#ifdef _WIN32
  out.put_text(text);
#else
  out.append(text);
#endif
  return out.flush();
}

}  // namespace

CommandLine parse_list_command_line(int argc, const char* const* argv) {
  return Parser(kListOptions).parse(argc, argv);
}

CommandLine parse_purge_command_line(int argc, const char* const* argv) {
  return Parser(kPurgeOptions).parse(argc, argv);
}

CommandLine parse_check_command_line(int argc, const char* const* argv) {
  return Parser(kCheckOptions).parse(argc, argv);
}

Start start(int argc, char** argv,
            CommandLine (*parse)(int argc, const char* const* argv),
            const ProgramText& text) {
  const Arguments args(argc, argv);
  Start started{parse(args.count(), args.values()), std::nullopt};
  started.exit = answer_command_line(started.command, text);
  if (!started.exit) fail_writes_past_size_limit();
  return started;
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
