// The options of both programs: --help and --version answer without the
// file, and anything else is refused without touching it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::deleted;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

struct Case {
  const char* program;
  std::vector<std::string> args;
  int status;
  std::string out_starts;  // standard output begins with this
  std::string err;         // standard error, exactly
};

// Every LF on standard output comes as CR LF, and no CR stands alone.
bool follows_write_rule(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) return false;
    if (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return false;
  }
  return true;
}

TEST(CommandLine, OptionsAndBadUsage) {
  const std::string purge_usage = "usage: dbpurge [--help | --version]";
  const std::string list_usage = "usage: dblist [--help | --version]";
  const Case cases[] = {
      {DBPURGE_PATH, {"--help"}, 0, purge_usage + "\r\n", ""},
      {DBLIST_PATH, {"--help"}, 0, list_usage + "\r\n", ""},
      {DBPURGE_PATH, {"--version"}, 0, "dbpurge " DB_VERSION "\r\n", ""},
      {DBLIST_PATH, {"--version"}, 0, "dblist " DB_VERSION "\r\n", ""},
      {DBPURGE_PATH, {"--bogus"}, 2, "", purge_usage + "\n"},
      {DBPURGE_PATH, {"-h"}, 2, "", purge_usage + "\n"},
      {DBPURGE_PATH, {"sp.dat"}, 2, "", purge_usage + "\n"},
      {DBPURGE_PATH, {""}, 2, "", purge_usage + "\n"},
      {DBPURGE_PATH, {"--help", "--version"}, 2, "", purge_usage + "\n"},
      {DBPURGE_PATH, {"--version", "--bogus"}, 2, "", purge_usage + "\n"},
      {DBLIST_PATH, {"--bogus"}, 2, "", list_usage + "\n"},
      {DBLIST_PATH, {"--help", "x"}, 2, "", list_usage + "\n"},
  };
  const std::string before = header() + live("Negroni") + deleted("Old Pal");
  for (const Case& c : cases) {
    const std::string what = std::string(c.program) + " " + c.args[0];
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
      EXPECT_TRUE(follows_write_rule(r.out)) << what;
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

}  // namespace
