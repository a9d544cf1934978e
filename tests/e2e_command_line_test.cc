// The options of both programs: --help and --version answer without the
// file, and anything else is refused without touching it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

// The programs are run as child processes in scratch directories, and their exit status, both
// output streams and the files left behind are compared with what is expected. The first test
// merges a table of full cases with a shorter table of refused dblist options into one list, then
// runs every entry twice, with sp.dat present and with it absent. The second test keeps one
// directory through a chain of runs, so its order matters: the listing must come before the purge
// that removes the deleted record it looks for.
struct Case {
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out_starts;  // standard output begins with this
  std::string err;         // standard error, exactly
};

// The host's line ends: on Windows every LF comes as CR LF and no CR
// stands alone; elsewhere there is no CR at all.
#ifdef _WIN32
constexpr const char* kEol = "\r\n";
// Checks the pair from both sides: "a\r\n" passes, "a\n" fails at the LF and "a\rb" at the CR. The
// tests for i == 0 and for the last index come first in their conditions, so no neighbour outside
// the string is read. An empty string passes.
bool follows_host_line_ends(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
  }
  return true;
}
#else
constexpr const char* kEol = "\n";
bool follows_host_line_ends(const std::string& s) {
  return s.find('\r') == std::string::npos;
}
#endif

TEST(CommandLine, OptionsAndBadUsage) {
  const std::string purge_usage =
      "usage: dbpurge [-n|--dry-run] [-q|--quiet] [-v|--verbose] "
      "[--backup[=SUFFIX]]\n"
      "               [--force] [--progress|--no-progress] [FILE]\n";
  const std::string list_usage =
      "usage: dblist [--format=text|csv|json|sql] [OPTION]... [FILE]\n";
  const auto purge_refused = [&](const std::string& why) {
    return "dbpurge: " + why + "\n" + purge_usage;
  };
  const auto list_refused = [&](const std::string& why) {
    return "dblist: " + why + "\n" + list_usage;
  };
  // The version, then the licence, as GNU programs name theirs.
  const auto version = [](const std::string& prog) {
    std::string s = prog + " (cocktail-db-tools) " DB_VERSION + kEol;
    for (const char* line : {
             "Copyright (C) 2026 the cocktail-db-tools authors.",
             "License MIT: <https://opensource.org/licenses/MIT>.",
             "This is free software: you are free to change and redistribute "
             "it.",
             "There is NO WARRANTY, to the extent permitted by law.",
         }) {
      s.append(line).append(kEol);
    }
    return s;
  };
  const Case cases[] = {
      {DBPURGE_PATH, {"--help"}, 0, "usage: dbpurge", ""},
      {DBLIST_PATH, {"--help"}, 0, "usage: dblist", ""},
      {DBPURGE_PATH, {"--version"}, 0, version("dbpurge"), ""},
      {DBLIST_PATH, {"--version"}, 0, version("dblist"), ""},
      {DBPURGE_PATH, {"--help", "--version"}, 0, "usage: dbpurge", ""},
      {DBLIST_PATH, {"--help", "x"}, 0, "usage: dblist", ""},
      {DBPURGE_PATH,
       {"--bogus"},
       2,
       "",
       purge_refused("unrecognized option '--bogus'")},
      // -h is --help, for both.
      {DBPURGE_PATH, {"-h"}, 0, "usage: dbpurge", ""},
      {DBLIST_PATH,
       {"-h", "--bogus=1"},
       2,
       "",
       list_refused("unrecognized option '--bogus=1'")},
      {DBLIST_PATH, {"x.dat", "-h"}, 0, "usage: dblist", ""},
#ifdef _WIN32
      // As the system's own commands take it.
      {DBLIST_PATH, {"/?"}, 0, "usage: dblist", ""},
      {DBPURGE_PATH, {"-n", "/?"}, 0, "usage: dbpurge", ""},
#endif
      {DBPURGE_PATH, {"-nx"}, 2, "", purge_refused("invalid option -- 'x'")},
      // Standard input can be previewed, never purged.
      {DBPURGE_PATH,
       {"-q", "-"},
       2,
       "",
       purge_refused(
           "standard input cannot be purged in place (./- is a file named -)")},
      {DBPURGE_PATH,
       {"--dry-run", "a.dat", "sp.dat"},
       2,
       "",
       purge_refused("extra operand 'sp.dat'")},
      {DBPURGE_PATH, {""}, 2, "", purge_refused("empty file operand")},
      {DBPURGE_PATH,
       {"sp.dat", "sp.dat"},
       2,
       "",
       purge_refused("extra operand 'sp.dat'")},
      {DBPURGE_PATH,
       {"--version", "--bogus"},
       2,
       "",
       purge_refused("unrecognized option '--bogus'")},
      {DBLIST_PATH,
       {"--bogus"},
       2,
       "",
       list_refused("unrecognized option '--bogus'")},
      {DBLIST_PATH,
       {"sp.dat", "b.dat"},
       2,
       "",
       list_refused("extra operand 'b.dat'")},
  };
  // The exports' shape: an unusable value, or an option the format has no
  // use for, is refused as a whole command line is.
  const char* const kUnusable =
      " (a quote, a control character, a letter or a digit)";
  const std::pair<std::vector<std::string>, std::string> shape_cases[] = {
      {{"--format=xml"}, "invalid format 'xml' (text, csv, json or sql)"},
      {{"--format=csv", "--delimiter=\""},
       std::string("unusable delimiter '\"'") + kUnusable},
      {{"--format=csv", "--delimiter=\n"},
       std::string("unusable delimiter '\n'") + kUnusable},
      {{"--format=csv", "--delimiter=\r"},
       std::string("unusable delimiter '\r'") + kUnusable},
      {{"--format=csv", "--delimiter=e"},
       std::string("unusable delimiter 'e'") + kUnusable},
      {{"--format=csv", "--delimiter=;;"},
       "the delimiter ';;' is not one character"},
      {{"--format=csv", "--delimiter="},
       "the delimiter '' is not one character"},
      {{"--format=csv", "--delimiter=\xc3\xa9"},
       "the delimiter '\xc3\xa9' is not one character"},
      {{"--format=csv", "--columns=slot,name,slot"},
       "column 'slot' named twice"},
      {{"--format=json", "--columns=slot,colour"},
       "unknown column 'colour' (slot, name, favourite, kind, deletion, text, "
       "recipe)"},
      {{"--format=json", "--columns=slot,"},
       "unknown column '' (slot, name, favourite, kind, deletion, text, "
       "recipe)"},
      {{"--records=alive"},
       "invalid records 'alive' (all, kept, deleted or live)"},
      {{"--format=sql", "--table="}, "empty table name"},
      // PostgreSQL would cut a longer name to 63 bytes.
      {{"--format=sql", "--table=" + std::string(64, 't')},
       "table name longer than 63 bytes"},
      {{"--format=sql", "--table=" + std::string(21, 't') +
                            std::string(21, 't') + "\xc3\xa9" +
                            std::string(20, 't')},
       "table name longer than 63 bytes"},
#ifndef _WIN32
      // A Windows command line is UTF-16: its arguments are UTF-8 here.
      {{"--format=sql", "--table=\xff\xfe"}, "table name not in UTF-8"},
      {{"--format=sql", "--table=ab\xc3"}, "table name not in UTF-8"},
      // An overlong form of '/', which no UTF-8 decoder may take.
      {{"--format=sql", "--table=t\xc0\xaf"}, "table name not in UTF-8"},
#endif
      {{"--format=sql", "--table=a\tb"},
       "a control character in the table name"},
      {{"--format=sql", "--dialect=mysql"},
       "invalid dialect 'mysql' (sqlite or postgresql)"},
      {{"--format=json", "--dialect=sqlite"},
       "option '--dialect' does not apply to --format=json"},
      {{"--drop-table"},
       "option '--drop-table' does not apply to --format=text"},
      {{"--columns=name"},
       "option '--columns' does not apply to --format=text"},
      {{"--no-header", "--format=json"},
       "option '--no-header' does not apply to --format=json"},
      {{"--format=sql", "--delimiter=;"},
       "option '--delimiter' does not apply to --format=sql"},
      {{"--format=json", "--bom"},
       "option '--bom' does not apply to --format=json"},
      {{"--format=csv", "--table=t"},
       "option '--table' does not apply to --format=csv"},
      {{"--output="}, "empty output file name"},
      {{"--output", "sp.dat"}, "the output 'sp.dat' is the database file"},
      {{"x.dat", "--output=x.dat"}, "the output 'x.dat' is the database file"},
      {{"--output=sp.dat-journal"},
       "the output 'sp.dat-journal' is the database file's journal"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const auto& [args, why] : shape_cases) {
    all.push_back({DBLIST_PATH, args, 2, "", list_refused(why)});
  }
  const std::string before = header() + live("Negroni") + deleted("Old Pal");
  for (const Case& c : all) {
    std::string what = c.program;
    for (const std::string& arg : c.args) what += " " + arg;
    // With a file to purge, then with none: the answer is the same, so the
    // file was not needed, and it is left exactly as it was.
    for (const bool with_file : {true, false}) {
      ScratchDir dir;
      const std::filesystem::path db = dir.file("sp.dat");
      std::filesystem::file_time_type old_mtime;
      if (with_file) {
        dir.write("sp.dat", before);
        old_mtime =
            std::filesystem::last_write_time(db) - std::chrono::hours(1);
        std::filesystem::last_write_time(db, old_mtime);
      }
      const auto r = dir.run(c.program, c.args);
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << what;
      EXPECT_EQ(r.out.empty(), c.out_starts.empty()) << what;
      EXPECT_TRUE(follows_host_line_ends(r.out)) << what;
      EXPECT_EQ(r.err, c.err) << what;
      if (with_file) {
        EXPECT_EQ(dir.read("sp.dat"), before) << what;
        EXPECT_EQ(std::filesystem::last_write_time(db), old_mtime) << what;
      } else {
        EXPECT_FALSE(dir.exists("sp.dat")) << what;
      }
    }
  }
}

// The help and the usage line of a refused command line, of every
// program, fit a terminal of 80 columns (counted in characters: the help
// holds UTF-8).
TEST(CommandLine, HelpAndUsageWithinEightyColumns) {
  const auto widest = [](const std::string& text) {
    std::size_t most = 0;
    std::size_t width = 0;
    for (const char c : text) {
      if (c == '\n') {
        most = std::max(most, width);
        width = 0;
      } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
        ++width;
      }
    }
    return std::max(most, width);
  };
  for (const char* program : {DBPURGE_PATH, DBLIST_PATH, DBCHECK_PATH}) {
    ScratchDir dir;
    const auto help = dir.run(program, {"--help"});
    EXPECT_EQ(help.status, 0) << program;
    EXPECT_LE(widest(help.out), 80u) << program << "\n" << help.out;
    const auto refused = dir.run(program, {"--bogus"});
    EXPECT_EQ(refused.status, 2) << program;
    EXPECT_NE(refused.err.find("usage: "), std::string::npos) << program;
    EXPECT_LE(widest(refused.err), 80u) << program << "\n" << refused.err;
  }
}

TEST(CommandLine, FileOperand) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("data"));
  // This file has a deleted record too, so purging the wrong file would show in its bytes.
  const std::string in_cwd = header() + deleted("Here");
  const std::string named = header() + live("Negroni") + deleted("Old Pal");
  dir.write("sp.dat", in_cwd);
  dir.write("data/x.dat", named);

  // The named file is the one read and purged; sp.dat is not looked at.
  const auto listed = dir.run(DBLIST_PATH, {"data/x.dat"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find(",Old Pal "), std::string::npos);
  // "Here" occurs only in sp.dat, so finding it would mean the default file had been read.
  EXPECT_EQ(listed.out.find("Here"), std::string::npos);
  const auto purged = dir.run(DBPURGE_PATH, {"data/x.dat"});
  EXPECT_EQ(purged.status, 0);
  EXPECT_EQ(purged.err, "");
  // The live record keeps its place and blank() stands where the deleted one was.
  EXPECT_EQ(dir.read("data/x.dat"), header() + live("Negroni") + blank());
  EXPECT_EQ(dir.read("sp.dat"), in_cwd);

  // Messages name the file as it was given.
  for (const char* program : {DBLIST_PATH, DBPURGE_PATH}) {
    // One side is made a std::string so that the characters are compared, not the pointers.
    const std::string prog =
        program == std::string(DBLIST_PATH) ? "dblist" : "dbpurge";
    // Failures on the file itself give status 255 and no usage text, unlike the status 2 of a bad
    // command line.
    const auto missing = dir.run(program, {"nope/x.dat"});
    EXPECT_EQ(missing.status, 255) << prog;
    EXPECT_EQ(missing.err, prog + ": nope/x.dat: No such file or directory\n");
    const auto directory = dir.run(program, {"data"});
    EXPECT_EQ(directory.status, 255) << prog;
    EXPECT_EQ(directory.err, prog + ": data: Is a directory\n");
#ifndef _WIN32
    // A pipe is refused before it is opened: opening it would wait.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The FIFO is removed after these checks because mkfifo would fail on an existing name when
    // the loop reaches the second program.
    const auto fifo = dir.run(program, {"fifo"});
    EXPECT_EQ(fifo.status, 255) << prog;
    EXPECT_EQ(fifo.err, prog + ": fifo: not a regular file\n");
    std::filesystem::remove(dir.file("fifo"));
#endif
  }
}

}  // namespace
