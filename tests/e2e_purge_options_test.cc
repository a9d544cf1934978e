// dbpurge --dry-run and --verbose, run as a user runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;
using testing_support::slot;

const std::string kMessage(testing_support::kPurgeMessage);

// The lines of dblist's listing that end in "deleted", as the listing
// writes them (each after its line end).
std::string deleted_lines(const std::string& listing) {
  std::string lines;
  std::size_t at = 0;
  while ((at = listing.find("\r\n", at)) != std::string::npos) {
    std::size_t next = listing.find("\r\n", at + 2);
    if (next == std::string::npos) next = listing.size();
    const std::string line = listing.substr(at, next - at);
    if (line.size() >= 7 && line.substr(line.size() - 7) == "deleted")
      lines += line;
    at = next;
  }
  return lines;
}

TEST(DbpurgeOptions, DryRunChangesNothingAndListsWhatWouldGo) {
  // Both forms, a record off the layout (a stray CR moves its flags by one:
  // not deleted), a short record and a tail after SUB: the dry run must
  // count as the purge does.
  const std::string before =
      header() + live("Negroni") + deleted("Old Pal", Form::kCrLf) +
      deleted("Stray\rCR") + live("Daiquiri", Form::kCrLf) + "short\r\n" +
      slot("Gin, Tonic", 'y', 'y', 'y') + blank() + "\x1a" + "tail";
  for (const char* option : {"--dry-run", "-n", "-nv"}) {
    ScratchDir dir;
    dir.write("sp.dat", before);
    const std::filesystem::path db = dir.file("sp.dat");
    const auto old_mtime =
        std::filesystem::last_write_time(db) - std::chrono::hours(1);
    std::filesystem::last_write_time(db, old_mtime);

    const auto listed = dir.run(DBLIST_PATH);
    const auto r = dir.run(DBPURGE_PATH, {option});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.err, "") << option;
    EXPECT_EQ(r.out, deleted_lines(listed.out) +
                         "\r\n2 of 7 records would be removed\r\n")
        << option;
    EXPECT_EQ(dir.read("sp.dat"), before) << option;
    EXPECT_EQ(std::filesystem::last_write_time(db), old_mtime) << option;

    // The purge it previewed removes that many.
    const auto purged = dir.run(DBPURGE_PATH, {"--verbose"});
    EXPECT_EQ(purged.status, 0) << option;
    EXPECT_EQ(purged.out, kMessage + "\r\nremoved 2 of 7 records\r\n")
        << option;
    const auto again = dir.run(DBPURGE_PATH, {"-n"});
    EXPECT_EQ(again.out, "\r\n0 of 7 records would be removed\r\n") << option;
  }
}

TEST(DbpurgeOptions, EdgeFiles) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string dry_run;  // what --dry-run prints
    std::string verbose;  // what --verbose prints after the message
  };
  const Case cases[] = {
      {"empty", "", "\r\n0 of 0 records would be removed\r\n",
       "\r\nremoved 0 of 0 records\r\n"},
      {"header only", header(), "\r\n0 of 0 records would be removed\r\n",
       "\r\nremoved 0 of 0 records\r\n"},
      {"nothing deleted", header() + live("A") + live("B"),
       "\r\n0 of 2 records would be removed\r\n",
       "\r\nremoved 0 of 2 records\r\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("sp.dat", c.bytes);
    const auto dry = dir.run(DBPURGE_PATH, {"--dry-run"});
    EXPECT_EQ(dry.status, 0) << c.what;
    EXPECT_EQ(dry.out, c.dry_run) << c.what;
    const auto verbose = dir.run(DBPURGE_PATH, {"-v"});
    EXPECT_EQ(verbose.status, 0) << c.what;
    EXPECT_EQ(verbose.out, kMessage + c.verbose) << c.what;
    EXPECT_EQ(dir.read("sp.dat"), c.bytes) << c.what;
  }
  // A file that is missing: the dry run reports it as the purge does.
  ScratchDir dir;
  const auto r = dir.run(DBPURGE_PATH, {"-n", "gone.dat"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dbpurge: gone.dat: No such file or directory\n");
  EXPECT_FALSE(dir.exists("gone.dat"));
}

}  // namespace

namespace {

// --backup copies the file whole beside it before the purge, replacing an
// older backup; refuses suffixes that name no file beside it.
TEST(DbpurgeOptions, BackupIsTheFileBeforeThePurge) {
  const std::string before =
      header() + live("Negroni") + deleted("Old Pal") + live("Daiquiri");
  const std::string after =
      header() + live("Negroni") + live("Daiquiri") + blank();
  struct Case {
    std::vector<std::string> args;
    const char* backup;
  };
  for (const Case& c :
       {Case{{"--backup"}, "sp.dat.bak"}, Case{{"--backup=~"}, "sp.dat~"},
        Case{{"--backup", "sp.dat"}, "sp.dat.bak"}}) {
    ScratchDir dir;
    dir.write("sp.dat", before);
    dir.write(c.backup, "an older backup");
    const auto r = dir.run(DBPURGE_PATH, c.args);
    EXPECT_EQ(r.status, 0) << c.backup;
    EXPECT_EQ(r.err, "") << c.backup;
    EXPECT_TRUE(dir.read(c.backup) == before) << c.backup;
    EXPECT_TRUE(dir.read("sp.dat") == after) << c.backup;
  }
  for (const std::string& refused :
       {std::string("--backup="), std::string("--backup=a/b"),
        std::string("--backup=") + std::string(65, 'x'),
        std::string("--backup=\n"), std::string("--backup= ")}) {
    ScratchDir dir;
    dir.write("sp.dat", before);
    const auto r = dir.run(DBPURGE_PATH, {refused});
    EXPECT_EQ(r.status, 2) << refused;
    EXPECT_TRUE(dir.read("sp.dat") == before) << refused;
  }
  {
    // Run again, with nothing left to remove: the backup from before the
    // purge, the one copy that can undo it, stays; -v says so.
    ScratchDir dir;
    dir.write("sp.dat", before);
    ASSERT_EQ(dir.run(DBPURGE_PATH, {"--backup"}).status, 0);
    const auto quiet = dir.run(DBPURGE_PATH, {"--backup"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    const auto told = dir.run(DBPURGE_PATH, {"--backup", "-v"});
    EXPECT_EQ(told.status, 0);
    EXPECT_EQ(told.err,
              "dbpurge: sp.dat: no backup made: nothing to remove (an earlier "
              "backup is left as it was)\n");
    EXPECT_TRUE(dir.read("sp.dat.bak") == before);
    EXPECT_TRUE(dir.read("sp.dat") == after);
  }
  ScratchDir dir;
  dir.write("sp.dat", before);
  EXPECT_EQ(dir.run(DBPURGE_PATH, {"--dry-run", "--backup"}).status, 2);
  const auto onto_journal = dir.run(DBPURGE_PATH, {"--backup=-journal"});
  EXPECT_EQ(onto_journal.status, 255);
  EXPECT_TRUE(dir.read("sp.dat") == before);
  EXPECT_FALSE(dir.exists("sp.dat-journal"));
}

}  // namespace
