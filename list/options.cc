/*
 * Turns dblist's command line into the Options value that run() in main.cc works from. The
 * kOptions table pairs each option with a handler, which stores what it accepts in Options and
 * returns an empty string, or else returns the text of a refusal. Handlers judge one value at a
 * time; what depends on both the file and the output is left to check(). Names are resolved
 * through the same word tables that supply the choices in a refusal, so those two agree. kProgram
 * bundles the texts, the table and check() for cli::start().
 */
#include "list/options.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "journal/name.h"

namespace list {
namespace {

using cli::quoted;

// The word --format takes for the listing; the exports' are kFormatWords.
constexpr std::string_view kListingWord = "text";

// "a, b, c or d" of the words of a vocabulary table, for a refusal; the
// last two joined by `last`.
template <typename Table>
std::string choices(const Table& table, std::string_view first = {},
                    std::string_view last = " or ") {
  // The views point into the table's own words, so nothing is copied until the text is joined.
  std::vector<std::string_view> words;
  if (!first.empty()) words.push_back(first);
  std::transform(table.begin(), table.end(), std::back_inserter(words),
                 [](const auto& entry) { return entry.first; });
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The separator goes before a word, so the first has none and a single word stands alone. With
    // the four records words, i = 3 is the last and takes `last`: "all, kept, deleted or live".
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

std::string take_format(Options& options, cli::Value value) {
  // Set on each call, so a later format undoes an earlier "text" and the other way round. For
  // "text" the table is not searched and shape.format keeps its value, which run() does not use
  // for a listing.
  options.listing = value == kListingWord;
  if (options.listing || look_up(kFormatWords, *value, &options.shape.format)) {
    return {};
  }
  // The listing's word is not in kFormatWords, so it is passed separately to head the choices.
  return "invalid format " + quoted(*value) + " (" +
         choices(kFormatWords, kListingWord) + ")";
}

// Only an empty name is refused here. An unknown one is stored, and run() refuses it when
// cli::ShownText cannot open it.
std::string take_encoding(Options& options, cli::Value value) {
  if (value->empty()) return "empty encoding name";
  options.encoding = std::string(*value);
  // Kept apart from the name because naming the default differs from leaving it out: with an
  // explicit cp437 a listing's names become UTF-8 even in a file or a pipe, without it they go out
  // as they are.
  options.encoding_given = true;
  return {};
}

// The value a word of `table` names into `*out`, or why not: "invalid
// `what` 'x' (a, b or c)".
template <typename Table, typename Value>
std::string word_of(const Table& table, std::string_view what, cli::Value value,
                    Value* out) {
  if (look_up(table, *value, out)) return {};
  return "invalid " + std::string(what) + " " + quoted(*value) + " (" +
         choices(table) + ")";
}

std::string take_records(Options& options, cli::Value value) {
  return word_of(kRecordsWords, "records", value, &options.shape.records);
}

std::string take_columns(Options& options, cli::Value value) {
  const std::string_view list = *value;
  // Collected aside and moved into the shape only at the end, so a refused list leaves the shape's
  // columns unchanged.
  std::vector<Column> columns;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    // For "slot,name" the first comma is at 4, giving substr(0, 4); then from = 5 and no comma is
    // found, so the count is huge and substr cuts it at the end, giving "name". After a trailing
    // comma `from` equals the size, which substr still allows: the item is empty and is looked up
    // like any other.
    const std::string_view item = list.substr(from, comma - from);
    Column column{};
    if (!look_up(kColumnNames, item, &column)) {
      // Joined with commas throughout, without "or", since several columns may be given at once.
      return "unknown column " + quoted(item) + " (" +
             choices(kColumnNames, {}, ", ") + ")";
    }
    columns.push_back(column);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  // Judges the list as a whole, after each name in it has been recognised.
  if (std::string why = columns_problem(columns); !why.empty()) return why;
  options.shape.columns = std::move(columns);
  return {};
}

std::string take_delimiter(Options& options, cli::Value given) {
  std::string_view value = *given;
  if (value == "\\t") value = "\t";  // as typed without the shell's help
  // The size counts bytes, so a character that takes two or more in UTF-8 is refused, as is an
  // empty value. The test must come before value[0] is read.
  if (value.size() != 1) {
    return "the delimiter " + quoted(value) + " is not one character";
  }
  if (std::string why = delimiter_problem(value[0]); !why.empty()) {
    return why;
  }
  options.shape.delimiter = value[0];
  return {};
}

std::string take_table(Options& options, cli::Value value) {
  if (std::string why = table_problem(*value); !why.empty()) return why;
  options.shape.table = std::string(*value);
  return {};
}

std::string take_dialect(Options& options, cli::Value value) {
  return word_of(kDialectWords, "dialect", value, &options.shape.dialect);
}

// Only the form of the list is judged here. Whether the slots exist is known once the database is
// open, when run() calls cli::select_slots().
std::string take_slots(Options& options, cli::Value value) {
  return options.slots.parse(*value);
}

std::string take_output(Options& options, cli::Value value) {
  // An empty string in options.output means standard output, so an empty name has to be refused
  // rather than stored.
  if (value->empty()) return "empty output file name";
  // "-" is standard output, as no --output is.
  options.output = value == cli::kStandardStream ? "" : std::string(*value);
  return {};
}

// The value is unnamed because an option without one still needs the signature shared by the
// table's handlers.
std::string no_header(Options& options, cli::Value /*value*/) {
  options.shape.header = false;
  return {};
}

std::string bom(Options& options, cli::Value /*value*/) {
  options.shape.bom = true;
  return {};
}

std::string drop_table(Options& options, cli::Value /*value*/) {
  options.shape.drop_table = true;
  return {};
}

// What each shape option applies to (never the listing).
constexpr std::string_view kExports = "format=csv json sql";
constexpr std::string_view kCsv = "format=csv";
constexpr std::string_view kSql = "format=sql";

// The words strings are written out by hand beside the tables the handlers search: a new records
// word, for instance, belongs both in kRecordsWords and here. take_encoding() does not consult the
// list of code pages.
constexpr cli::OptionRule<Options> kOptions[] = {
    {{.long_name = "format",
      .takes = cli::Takes::kValue,
      .words = "text csv json sql",
      .fallback = kListingWord},
     take_format},
    {{.long_name = "encoding",
      .takes = cli::Takes::kValue,
      .words = "cp437 cp850 cp852 cp855 cp857 cp860 cp861 cp863 cp865 cp866 "
               "cp1250 cp1251 cp1252 cp1253 cp1254 cp1255 cp1256 cp1257 "
               "cp1258"},
     take_encoding},
    {{.long_name = "records",
      .takes = cli::Takes::kValue,
      .words = "all kept deleted live"},
     take_records},
    {{.long_name = "columns",
      .takes = cli::Takes::kValue,
      .words = "slot name favourite kind deletion text recipe",
      .comma_separated = true,
      .only_with = kExports},
     take_columns},
    {{.long_name = "no-header", .only_with = kCsv}, no_header},
    {{.long_name = "delimiter", .takes = cli::Takes::kValue, .only_with = kCsv},
     take_delimiter},
    {{.long_name = "bom", .only_with = kCsv}, bom},
    {{.long_name = "table", .takes = cli::Takes::kValue, .only_with = kSql},
     take_table},
    {{.long_name = "dialect",
      .takes = cli::Takes::kValue,
      .words = "sqlite postgresql",
      .only_with = kSql},
     take_dialect},
    {{.long_name = "drop-table", .only_with = kSql}, drop_table},
    {{.long_name = "slots", .takes = cli::Takes::kValue}, take_slots},
    {{.long_name = "output", .takes = cli::Takes::kValue, .file = true},
     take_output},
    {{.long_name = "progress"}, cli::ask_progress<cli::ProgressAsked::kShow>},
    {{.long_name = "no-progress"},
     cli::ask_progress<cli::ProgressAsked::kHide>},
};

// What the options are wrong in together, once each was taken.
std::string check(const Options& options) {
  const std::string& output = options.output;
  // Standard input has no path that an output could collide with, so neither comparison applies.
  if (options.file == cli::kStandardStream) return {};
  // Compares the spelling only: with the file sp.dat, an output of ./sp.dat passes here. That case
  // is left to run(), which hands the open database to output.open_file() before anything is
  // written.
  if (!output.empty() && output == options.file) {
    return "the output " + quoted(output) + " is the database file";
  }
  // A file there would be taken for an interrupted purge's journal (the
  // listing also checks the journal's real place, however spelled).
  if (!output.empty() && output == options.file + journal::kJournalSuffix) {
    return "the output " + quoted(output) + " is the database file's journal";
  }
  return {};
}

constexpr const char* kUsage =
    "usage: dblist [--format=text|csv|json|sql] [OPTION]... [FILE]\n";
// Repeats by hand what other code decides, such as the option words, the defaults and the rows in
// an INSERT, so it has to change with them. The \xC3\xB1 in the examples is ñ in UTF-8; a hex
// escape runs on through any following hex digits, and it ends properly here only because "o" is
// not one.
constexpr const char* kHelp =
    "Lists every 512-byte slot of FILE (sp.dat in the current directory\n"
    "when none is named; - for standard input, read with no lock and no\n"
    "journal looked for), one line each: the slot number, the first 30\n"
    "characters of its record, and a word for each flag (favourite; system,\n"
    "user or spare; deleted or live). The file is only read. On a terminal\n"
    "a control character in a name shows as '?' and the rest is converted\n"
    "from the file's code page to the terminal's character set (UTF-8 or\n"
    "another, '?' for what it lacks).\n"
    "\n"
    "  --format=text  the listing (the default)\n"
    "  --format=csv   RFC 4180, LF line ends, a header row\n"
    "                 slot,name,favourite,kind,deletion,text\n"
    "                 (the favourite 1 or 0)\n"
    "  --format=json  JSON Lines: one object per slot with those keys\n"
    "  --format=sql   a script for sqlite3 and psql: CREATE TABLE and one\n"
    "                 INSERT per slot, in one transaction\n"
    "  --encoding=NAME\n"
    "                 the file's code page, converted to UTF-8 in the\n"
    "                 exports and on a terminal (default cp437); named,\n"
    "                 the listing's names too, wherever they go\n"
    "  --records=all|kept|deleted|live\n"
    "                 every slot (the default), those a purge keeps, those\n"
    "                 it removes (flagged deleted), or those flagged live;\n"
    "                 each keeps its slot number\n"
    "  --slots=LIST   only these slots, by the listing's numbers: 7, 3-9,\n"
    "                 100- (to the end), comma-separated (1,3-9,100-); a\n"
    "                 slot past the end is refused; the reading stops\n"
    "                 after the last one\n"
    "  --columns=LIST the exports' columns, in this order: any of slot,\n"
    "                 name, favourite, kind, deletion, text, recipe (a,b,c)\n"
    "  --no-header    csv: no header row\n"
    "  --delimiter=CHAR\n"
    "                 csv: between fields instead of a comma ('\\t' for a "
    "tab)\n"
    "  --bom          csv: a UTF-8 byte-order mark first, for spreadsheets\n"
    "  --table=NAME   sql: the table's name (default records; UTF-8, at\n"
    "                 most 63 bytes)\n"
    "  --dialect=sqlite|postgresql\n"
    "                 sql: for one database, loaded fastest: INSERTs of 500\n"
    "                 rows for sqlite3; for psql COPY, a boolean favourite,\n"
    "                 in UTF-8 whatever the client's encoding\n"
    "  --drop-table   sql: drop the table first if it exists, so that the\n"
    "                 script loads again\n"
    "  --output=FILE  write to FILE instead of standard output (- for it):\n"
    "                 a file is replaced only once the new one is whole; a\n"
    "                 FIFO or device is written as it is; never the\n"
    "                 database file itself nor its journal\n"
    "  --progress     show the progress on standard error (the share done,\n"
    "                 bytes a second, the time left), once it has taken a\n"
    "                 second: a line redrawn on a terminal, else a line a\n"
    "                 second; the default on a terminal with --output=FILE,\n"
    "                 never while a terminal shows the output\n"
    "  --no-progress  show none, even on a terminal\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Examples:\n"
    "  dblist --format=json | jq -r 'select(.kind == \"user\") | .name'\n"
    "  dblist --format=sql --dialect=sqlite --records=kept | sqlite3 c.sqlite\n"
    "  dblist --format=sql --dialect=postgresql --drop-table | psql mydb\n"
    "  dblist --format=csv --delimiter=';' --bom --output=cocktails.csv\n"
    "  dblist --encoding=cp437 | grep 'A\xC3\xB1o'\n"
    "  zcat sp.dat.gz | dblist --records=live --output=- -\n"
    "  dblist --slots=5,40-\n"
    "  dblist --format=sql --progress | psql mydb\n";
// On standard input a slot past the end comes to light only after the reading, so this refusal can
// follow rows already written; for a named file run() checks the slots before it begins the
// output.
constexpr const char* kExitStatus =
    "Exit status: 0 done, 2 bad usage (the file is not opened) or a slot\n"
    "past the end of the data, 255 a failure, which one line on standard\n"
    "error names.\n";

}  // namespace

// run() also takes the text member from here for the refusals it makes itself, such as an unknown
// encoding, so they are reported under the same program texts as those of the handlers.
const cli::Program<Options> kProgram = {
    {"dblist", kUsage, kHelp, kExitStatus}, kOptions, check};

}  // namespace list
