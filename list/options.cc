#include "list/options.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "journal/name.h"

namespace list {
namespace {

using cli::quoted;

// The options, by the number the table gives each.
enum Id : int {
  kFormat,
  kEncoding,
  kRecords,
  kColumns,
  kNoHeader,
  kDelimiter,
  kBom,
  kTable,
  kDialect,
  kDropTable,
  kOutput,
  kSlots,
  kIds,  // how many there are
};

constexpr cli::Option kOptions[] = {
    cli::kHelpOption,
    cli::kVersionOption,
    {kFormat, '\0', "format", true},
    {kEncoding, '\0', "encoding", true},
    {kRecords, '\0', "records", true},
    {kColumns, '\0', "columns", true},
    {kNoHeader, '\0', "no-header", false},
    {kDelimiter, '\0', "delimiter", true},
    {kBom, '\0', "bom", false},
    {kTable, '\0', "table", true},
    {kDialect, '\0', "dialect", true},
    {kDropTable, '\0', "drop-table", false},
    {kOutput, '\0', "output", true},
    {kSlots, '\0', "slots", true},
};

// The word --format takes for the listing; the exports' are kFormatWords.
constexpr std::string_view kListingWord = "text";

// What each shape option applies to, for a refusal that names it.
struct ShapeRule {
  Id id;
  std::string_view option;
  bool csv, json, sql;  // never the listing
};
constexpr ShapeRule kShapeRules[] = {
    {kColumns, "--columns", true, true, true},
    {kNoHeader, "--no-header", true, false, false},
    {kDelimiter, "--delimiter", true, false, false},
    {kBom, "--bom", true, false, false},
    {kTable, "--table", false, false, true},
    {kDialect, "--dialect", false, false, true},
    {kDropTable, "--drop-table", false, false, true},
};

// "a, b, c or d" of the words of a vocabulary table, for a refusal; the
// last two joined by `last`.
template <typename Table>
std::string choices(const Table& table, std::string_view first = {},
                    std::string_view last = " or ") {
  std::vector<std::string_view> words;
  if (!first.empty()) words.push_back(first);
  std::transform(table.begin(), table.end(), std::back_inserter(words),
                 [](const auto& entry) { return entry.first; });
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s.append(i + 1 == words.size() ? last : ", ");
    s.append(words[i]);
  }
  return s;
}

// The value `word` names in a vocabulary table, if it names one.
template <typename Table, typename Value>
bool look_up(const Table& table, std::string_view word, Value* value) {
  for (const auto& [name, v] : table) {
    if (name == word) {
      *value = v;
      return true;
    }
  }
  return false;
}

class Reader final : public cli::OptionHandler {
 public:
  explicit Reader(Options* options) : options_(*options) {}

  std::string option(int id, std::string_view value) override {
    given_[static_cast<std::size_t>(id)] = true;
    ExportShape& shape = options_.shape;
    switch (static_cast<Id>(id)) {
      case kFormat:
        options_.listing = value == kListingWord;
        if (options_.listing || look_up(kFormatWords, value, &shape.format)) {
          return {};
        }
        return "invalid format " + quoted(value) + " (" +
               choices(kFormatWords, kListingWord) + ")";
      case kEncoding:
        if (value.empty()) return "empty encoding name";
        options_.encoding = std::string(value);
        options_.encoding_given = true;
        return {};
      case kRecords:
        if (look_up(kRecordsWords, value, &shape.records)) return {};
        return "invalid records " + quoted(value) + " (" +
               choices(kRecordsWords) + ")";
      case kColumns: return set_columns(value);
      case kNoHeader: shape.header = false; return {};
      case kDelimiter: return set_delimiter(value);
      case kBom: shape.bom = true; return {};
      case kTable:
        if (std::string why = table_problem(value); !why.empty()) return why;
        shape.table = std::string(value);
        return {};
      case kDialect:
        if (look_up(kDialectWords, value, &shape.dialect)) return {};
        return "invalid dialect " + quoted(value) + " (" +
               choices(kDialectWords) + ")";
      case kDropTable: shape.drop_table = true; return {};
      case kOutput:
        if (value.empty()) return "empty output file name";
        options_.output = std::string(value);
        return {};
      case kSlots: return options_.slots.parse(value);
      case kIds: break;
    }
    return {};
  }

  std::string operand(std::string_view operand) override {
    return file_.take(operand);
  }

  // What the options are wrong in together, once each was taken.
  std::string check() {
    if (options_.output == cli::kStandardStream) options_.output.clear();
    for (const ShapeRule& rule : kShapeRules) {
      if (!given_[static_cast<std::size_t>(rule.id)]) continue;
      const ExportFormat f = options_.shape.format;
      const bool applies =
          !options_.listing && (f == ExportFormat::kCsv    ? rule.csv
                                : f == ExportFormat::kJson ? rule.json
                                                           : rule.sql);
      if (!applies) {
        return "option " + quoted(rule.option) +
               " does not apply to --format=" + std::string(format_word());
      }
    }
    const std::string& output = options_.output;
    if (options_.file == cli::kStandardStream) return {};
    if (!output.empty() && output == options_.file) {
      return "the output " + quoted(output) + " is the database file";
    }
    // A file there would be taken for an interrupted purge's journal (the
    // listing also checks the journal's real place, however spelled).
    if (!output.empty() && output == options_.file + journal::kJournalSuffix) {
      return "the output " + quoted(output) + " is the database file's journal";
    }
    return {};
  }

 private:
  std::string_view format_word() const {
    if (options_.listing) return kListingWord;
    for (const auto& [word, format] : kFormatWords) {
      if (format == options_.shape.format) return word;
    }
    return {};
  }

  std::string set_columns(std::string_view list) {
    std::vector<Column> columns;
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = list.find(',', from);
      const std::string_view item = list.substr(from, comma - from);
      Column column{};
      if (!look_up(kColumnNames, item, &column)) {
        return "unknown column " + quoted(item) + " (" +
               choices(kColumnNames, {}, ", ") + ")";
      }
      columns.push_back(column);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (std::string why = columns_problem(columns); !why.empty()) return why;
    options_.shape.columns = std::move(columns);
    return {};
  }

  std::string set_delimiter(std::string_view value) {
    if (value == "\\t") value = "\t";  // as typed without the shell's help
    if (value.size() != 1) {
      return "the delimiter " + quoted(value) + " is not one character";
    }
    if (std::string why = delimiter_problem(value[0]); !why.empty()) {
      return why;
    }
    options_.shape.delimiter = value[0];
    return {};
  }

  Options& options_;
  cli::FileOperand file_{&options_.file};
  std::array<bool, kIds> given_{};
};

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options options;
  Reader reader(&options);
  options.parsed = cli::parse_options(kOptions, argc, argv, reader);
  if (options.parsed.request != cli::Request::kBadUsage) {
    if (std::string why = reader.check(); !why.empty()) {
      options.parsed = {cli::Request::kBadUsage, std::move(why)};
    }
  }
  return options;
}

}  // namespace list
