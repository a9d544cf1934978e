// Both programs' command lines, each read by its own options over the
// one table parser, as tables of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check/options.h"
#include "cli/option_parser.h"
#include "list/options.h"
#include "purge/options.h"

namespace {

using cli::Request;

// Runs `cli::parse` on the arguments as a `main` would receive them: `program` at index 0, then
// `args`, then a null pointer. The pointers are borrowed from `program` and `args`, so both must
// stay unchanged until the parse returns; the result comes back by value.
template <typename Options>
Options parse_with(const cli::Program<Options>& program_table,
                   const char* program, const std::vector<std::string>& args) {
  std::vector<const char*> argv = {program};
  // By reference, since `c_str()` of a per-iteration copy would dangle as soon as the loop moved
  // on.
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Counted before the null is added, so that it is left out: {"-n", "x.dat"} gives 3, with
  // `argv[3]` null.
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  return cli::parse(program_table, argc, argv.data());
}

list::Options parse_list(const std::vector<std::string>& args) {
  return parse_with(list::kProgram, "dblist", args);
}
purge::Options parse_purge(const std::vector<std::string>& args) {
  return parse_with(purge::kProgram, "dbpurge", args);
}

// What both programs' parsers have in common.
struct Common {
  Request request;
  // Empty unless the request is kBadUsage; the Cases table holds every accepted line to that.
  std::string error;
  std::string file;
};
// The two Options are separate types, so the parser is chosen here at run time and the shared
// fields are copied out. That lets one table of cases drive both programs.
Common parse(bool purge, const std::vector<std::string>& args) {
  if (purge) {
    const purge::Options o = parse_purge(args);
    return {o.parsed.request, o.parsed.error, o.file};
  }
  const list::Options o = parse_list(args);
  return {o.parsed.request, o.parsed.error, o.file};
}

struct Case {
  bool purge;
  std::vector<std::string> args;
  Request request;
  std::string error;  // for kBadUsage
  // A row that leaves this out expects the default name, so an accepted row whose arguments name a
  // file must give it. For kBadUsage it is filler and is not compared.
  std::string file = "sp.dat";
};

TEST(CommandLineParser, PurgeOptions) {
  struct PurgeCase {
    std::vector<std::string> args;
    bool dry_run;
    bool verbose;
    // Independent of `verbose`: "--quiet -v" expects both set, neither cancelling the other.
    bool quiet;
    std::string file;
  };
  // Short options may be bundled ("-nv") or repeated in long form. After "--" a word such as "-v"
  // is the file, and a lone "-" is an operand, not an option.
  const PurgeCase cases[] = {
      {{}, false, false, false, "sp.dat"},
      {{"-n"}, true, false, false, "sp.dat"},
      {{"--dry-run", "x.dat"}, true, false, false, "x.dat"},
      {{"x.dat", "-v"}, false, true, false, "x.dat"},
      {{"-nv"}, true, true, false, "sp.dat"},
      {{"-vn", "--verbose"}, true, true, false, "sp.dat"},
      {{"--", "-v"}, false, false, false, "-v"},
      {{"-q"}, false, false, true, "sp.dat"},
      {{"--quiet", "-v"}, false, true, true, "sp.dat"},
      {{"-nq", "-"}, true, false, true, "-"},
      {{"./-"}, false, false, false, "./-"},
  };
  for (const PurgeCase& c : cases) {
    const purge::Options r = parse_purge(c.args);
    EXPECT_EQ(r.parsed.request, Request::kRun) << r.parsed.error;
    EXPECT_EQ(r.dry_run, c.dry_run);
    EXPECT_EQ(r.verbose, c.verbose);
    EXPECT_EQ(r.quiet, c.quiet);
    EXPECT_EQ(r.file, c.file);
  }
}

TEST(CommandLineParser, ListOptions) {
  using list::ExportFormat;
  struct ListCase {
    std::vector<std::string> args;
    // True with no --format, or when the last one is text: "--format=json --format=text" is a
    // listing again.
    bool listing;
    ExportFormat format;  // where not the listing
    std::string encoding;
    std::string file;
  };
  const ListCase cases[] = {
      {{}, true, ExportFormat::kCsv, "cp437", "sp.dat"},
      {{"--format=csv"}, false, ExportFormat::kCsv, "cp437", "sp.dat"},
      {{"--format", "json", "x.dat"},
       false,
       ExportFormat::kJson,
       "cp437",
       "x.dat"},
      {{"--format=sql"}, false, ExportFormat::kSql, "cp437", "sp.dat"},
      {{"x.dat", "--format=json", "--format=text"},
       true,
       ExportFormat::kJson,
       "cp437",
       "x.dat"},
      {{"--encoding=latin1", "--format=csv"},
       false,
       ExportFormat::kCsv,
       "latin1",
       "sp.dat"},
      {{"--encoding", "utf-8", "--", "--format=csv"},
       true,
       ExportFormat::kCsv,
       "utf-8",
       "--format=csv"},
  };
  for (const ListCase& c : cases) {
    const list::Options r = parse_list(c.args);
    EXPECT_EQ(r.parsed.request, Request::kRun) << r.parsed.error;
    EXPECT_EQ(r.listing, c.listing);
    // For a listing the row's `format` is only a placeholder, so what an earlier --format leaves
    // in the shape is not pinned down.
    if (!c.listing) {
      EXPECT_EQ(r.shape.format, c.format);
    }
    EXPECT_EQ(r.encoding, c.encoding);
    // Derived from the expected encoding instead of being a field of its own: latin1 and utf-8
    // expect true, cp437 false. A row passing --encoding=cp437 outright would also expect false by
    // this formula, so it would need its own field.
    EXPECT_EQ(r.encoding_given, c.encoding != "cp437");
    EXPECT_EQ(r.file, c.file);
  }
}

TEST(CommandLineParser, ExportShape) {
  using list::Column;
  using list::Records;
  // The default columns, in their default order. Vectors compare element by element, so order
  // counts: "--columns=text,slot" must give kText before kSlot.
  const std::vector<Column> all = {Column::kSlot,      Column::kName,
                                   Column::kFavourite, Column::kKind,
                                   Column::kDeletion,  Column::kText};
  struct ShapeCase {
    std::vector<std::string> args;
    std::vector<Column> columns;
    Records records;
    // One character, even where two are typed: the argument holds a backslash and a t, the result
    // a tab. A space must survive as it is, untrimmed.
    char delimiter;
    bool header;
    bool bom;
    // Kept as typed, with its quotes neither removed nor doubled at this stage.
    std::string table;
    // Empty both when --output is absent and when it is "-", so standard output has a single
    // representation.
    std::string output;
  };
  const ShapeCase cases[] = {
      {{"--format=csv"}, all, Records::kAll, ',', true, false, "records", ""},
      {{"--format=csv", "--columns=text,slot", "--delimiter", ";",
        "--no-header", "--bom", "--records=deleted", "--output=o.csv"},
       {Column::kText, Column::kSlot},
       Records::kDeleted,
       ';',
       false,
       true,
       "records",
       "o.csv"},
      // A tab typed as \t, and the last --columns and --records win.
      {{"--delimiter=\\t", "--format=csv", "--columns=kind",
        "--columns=deletion,favourite", "--records=kept", "--records=all"},
       {Column::kDeletion, Column::kFavourite},
       Records::kAll,
       '\t',
       true,
       false,
       "records",
       ""},
      {{"--delimiter= ", "--format=csv"},
       all,
       Records::kAll,
       ' ',
       true,
       false,
       "records",
       ""},
      {{"--format=sql", "--table=a \"b\"", "--records=kept"},
       all,
       Records::kKept,
       ',',
       true,
       false,
       "a \"b\"",
       ""},
      // The text listing takes --records and --output.
      {{"--records=deleted", "--output", "x"},
       all,
       Records::kDeleted,
       ',',
       true,
       false,
       "records",
       "x"},
      // - is standard output, and standard input.
      {{"--records=live", "--output=-", "-"},
       all,
       Records::kLive,
       ',',
       true,
       false,
       "records",
       ""},
  };
  for (const ShapeCase& c : cases) {
    const list::Options r = parse_list(c.args);
    std::string what;
    // Brackets show where each argument begins and ends, which matters for "--delimiter= " with
    // its trailing space.
    for (const std::string& a : c.args) what += " [" + a + "]";
    EXPECT_EQ(r.parsed.request, Request::kRun) << what << " " << r.parsed.error;
    EXPECT_EQ(r.shape.columns, c.columns) << what;
    EXPECT_EQ(r.shape.records, c.records) << what;
    EXPECT_EQ(r.shape.delimiter, c.delimiter) << what;
    EXPECT_EQ(r.shape.header, c.header) << what;
    EXPECT_EQ(r.shape.bom, c.bom) << what;
    EXPECT_EQ(r.shape.table, c.table) << what;
    EXPECT_EQ(r.output, c.output) << what;
  }
}

TEST(CommandLineParser, Cases) {
  // Values for `Case::purge`: L runs the row through dblist's table, P through dbpurge's.
  const bool L = false;
  const bool P = true;
  // Long names must be complete, so "--hel" is refused and not taken as --help. A fault after
  // --help still refuses the line, and an unknown option is named ahead of the extra operands that
  // follow it.
  const Case cases[] = {
      {L, {}, Request::kRun, ""},
      {P, {}, Request::kRun, ""},
      {L, {"other.dat"}, Request::kRun, "", "other.dat"},
      {P, {"../a b/x.dat"}, Request::kRun, "", "../a b/x.dat"},
      {L, {"-"}, Request::kRun, "", "-"},
      {L, {"--", "--help"}, Request::kRun, "", "--help"},
      {P, {"--", "-n"}, Request::kRun, "", "-n"},
      {L, {"--help"}, Request::kHelp, ""},
      {P, {"--version"}, Request::kVersion, ""},
      // --help wins over --version and the operand, once all is accepted.
      {P, {"--version", "--help"}, Request::kHelp, ""},
      {L, {"x.dat", "--help"}, Request::kHelp, "", "x.dat"},
      // Refused, each saying why; the first fault found is the one named.
      {L, {"a.dat", "b.dat"}, Request::kBadUsage, "extra operand 'b.dat'"},
      {P,
       {"a.dat", "--", "b.dat"},
       Request::kBadUsage,
       "extra operand 'b.dat'"},
      {L, {"--bogus"}, Request::kBadUsage, "unrecognized option '--bogus'"},
      {L, {"--bogus=1"}, Request::kBadUsage, "unrecognized option '--bogus=1'"},
      {P,
       {"--help", "--bogus"},
       Request::kBadUsage,
       "unrecognized option '--bogus'"},
      {P, {"-h"}, Request::kHelp, ""},
      {L, {"-h", "x.dat"}, Request::kHelp, "", "x.dat"},
      {P, {"-nh"}, Request::kHelp, ""},
      {P, {"-x"}, Request::kBadUsage, "invalid option -- 'x'"},
      {L, {"-n"}, Request::kBadUsage, "invalid option -- 'n'"},
      {P,
       {"--help=yes"},
       Request::kBadUsage,
       "option '--help' doesn't allow an argument"},
      {L, {"--hel"}, Request::kBadUsage, "unrecognized option '--hel'"},
      {L,
       {"--format=xml", "--bogus"},
       Request::kBadUsage,
       "invalid format 'xml' (text, csv, json or sql)"},
      {L, {""}, Request::kBadUsage, "empty file operand"},
      // An option that takes a value, given last without one.
      {L,
       {"--format"},
       Request::kBadUsage,
       "option '--format' requires an argument"},
      {L,
       {"x.dat", "--encoding"},
       Request::kBadUsage,
       "option '--encoding' requires an argument"},
      {L,
       {"--bogus", "a", "b"},
       Request::kBadUsage,
       "unrecognized option '--bogus'"},
  };
  for (const Case& c : cases) {
    std::string what = c.purge ? "dbpurge" : "dblist";
    for (const std::string& a : c.args) what += " [" + a + "]";
    const Common r = parse(c.purge, c.args);
    EXPECT_EQ(r.request, c.request) << what;
    // Compared whole, so rewording a message in the parser means changing its row here.
    EXPECT_EQ(r.error, c.error) << what;
    // The file is checked for help and version too: "x.dat --help" must still have recorded x.dat.
    if (c.request != Request::kBadUsage) {
      EXPECT_EQ(r.file, c.file) << what;
    }
  }
}

// Every word a row offers (to the shells' completion) is one its take()
// takes, with what its only_with asks for given: so what is offered and
// what is taken cannot drift apart.
template <typename Options>
void expect_offered_words_taken(const cli::Program<Options>& program) {
  for (const cli::OptionRule<Options>& rule : program.options) {
    const cli::OptionInfo& o = rule.info;
    // A space-separated list, eaten from the front. A row with no words skips the loop and is not
    // tried at all.
    std::string_view words = o.words;
    while (!words.empty()) {
      // `find` gives npos at the last word, so it is clamped to the length. With "csv json",
      // `space` is 3 and 4 characters are dropped; then it is 4, the whole of "json".
      const std::size_t space = std::min(words.find(' '), words.size());
      // Joined with "=" because an optional value is taken only that way: "--backup x.dat" leaves
      // x.dat as the file.
      std::vector<std::string> args = {"--" + std::string(o.long_name) + "=" +
                                       std::string(words.substr(0, space))};
      if (!o.only_with.empty()) {
        // The first word it applies with.
        const std::string_view with = o.only_with;
        // For a value such as "format=csv json", `eq` is 6 and the space is at 10, so 3
        // characters, "csv", are taken. With a single word there is no space, and the huge count
        // simply runs to the end.
        const std::size_t eq = with.find('=');
        args.push_back(
            "--" + std::string(with.substr(0, eq)) + "=" +
            std::string(with.substr(eq + 1, with.find(' ') - eq - 1)));
      }
      const Options r = parse_with(program, "prog", args);
      EXPECT_EQ(r.parsed.request, Request::kRun)
          << args[0] << ": " << r.parsed.error;
      // Drops the word and its space, clamped because the last word has no space after it;
      // `remove_prefix` past the end would be undefined.
      words.remove_prefix(std::min(space + 1, words.size()));
    }
  }
}

// A program is covered only if its table is listed here, so a new one needs its own line.
TEST(CommandLineParser, EveryOfferedWordIsTaken) {
  expect_offered_words_taken(list::kProgram);
  expect_offered_words_taken(purge::kProgram);
  expect_offered_words_taken(check::kProgram);
}

// What the rows' only_with and not_with refuse, in any order, and what
// they leave alone.
TEST(CommandLineParser, RowsThatRuleOthersOut) {
  // --bom comes before the format it depends on, so the rule cannot be judged until the whole line
  // has been read.
  EXPECT_EQ(parse_list({"--bom", "--format=csv"}).parsed.request,
            Request::kRun);
  // The last --format decides: csv was in force when --bom was read, yet the refusal names sql.
  EXPECT_EQ(parse_list({"--format=csv", "--bom", "--format=sql"}).parsed.error,
            "option '--bom' does not apply to --format=sql");
  // Not given: the fallback word stands.
  EXPECT_EQ(parse_list({"--dialect=sqlite"}).parsed.error,
            "option '--dialect' does not apply to --format=text");
  EXPECT_EQ(parse_purge({"--backup", "-n"}).parsed.error,
            "--backup and --dry-run cannot be combined");
  // The message keeps the same order and long names whichever option came first, and even when -n
  // was typed.
  EXPECT_EQ(parse_purge({"-n", "--backup=.b"}).parsed.error,
            "--backup and --dry-run cannot be combined");
  EXPECT_EQ(parse_purge({"--backup"}).backup_suffix, ".bak");
  // The word after a bare --backup is not its value: it stays the file operand, and the suffix
  // falls back to its default.
  EXPECT_EQ(parse_purge({"--backup", "x.dat"}).file, "x.dat");
}

}  // namespace
