// dbpurge as a user runs it: the built binary in a directory of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "tests/db_builder.h"
#include "tests/model.h"
#include "tests/program_runner.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

const std::string kMessage(testing_support::kPurgeMessage);

TEST(DbpurgeProgram, CompactsInPlaceAndSaysSo) {
  ScratchDir dir;
  const std::string h = header();
  dir.write("sp.dat", h + live("Negroni") + deleted("Old Pal", Form::kCrLf) +
                          live("Daiquiri", Form::kCrLf) +
                          "\x1a"
                          "tail");
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("sp.dat"), h + live("Negroni") +
                                    live("Daiquiri", Form::kCrLf) + blank() +
                                    "\x1a"
                                    "tail");
}

TEST(DbpurgeProgram, FileThatCannotBeOpened) {
  struct Case {
    const char* what;
    void (*make)(const ScratchDir&);
    std::string reason;
  };
  std::vector<Case> cases = {
      {"missing", [](const ScratchDir&) {}, "No such file or directory"},
      {"a directory",
       [](const ScratchDir& d) {
         std::filesystem::create_directory(d.file("sp.dat"));
       },
       "Is a directory"},
  };
#ifndef _WIN32
  // Making a symbolic link on Windows takes a privilege tests do not have.
  cases.push_back({"a dangling link",
                   [](const ScratchDir& d) {
                     ASSERT_EQ(::symlink("nowhere", d.file("sp.dat").c_str()),
                               0);
                   },
                   "No such file or directory"});
#endif
  for (const Case& c : cases) {
    ScratchDir dir;
    c.make(dir);
    const auto r = dir.run(DBPURGE_PATH);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, kMessage) << c.what;
    EXPECT_EQ(r.err, "dbpurge: sp.dat: " + c.reason + "\n") << c.what;
    EXPECT_FALSE(dir.exists("nowhere")) << c.what;
  }
}

TEST(DbpurgeProgram, FileNotWritable) {
  ScratchDir dir;
  const std::string before = header() + deleted("x") + live("y");
  dir.write("sp.dat", before);
  // On Windows this sets the read-only attribute.
  std::filesystem::permissions(dir.file("sp.dat"),
                               std::filesystem::perms::owner_read |
                                   std::filesystem::perms::group_read |
                                   std::filesystem::perms::others_read);
  // Root, and wine run by root, may write it all the same.
  const std::fstream probe(dir.file("sp.dat"), std::ios::in | std::ios::out);
  if (probe.is_open()) {
    GTEST_SKIP() << "this user may write a read-only file";
  }
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "dbpurge: sp.dat: Permission denied\n");
  EXPECT_EQ(dir.read("sp.dat"), before);
}

TEST(DbpurgeProgram, NoSixteenBitLimits) {
  // Past 32767 slots the counts must not wrap: 40000 slots, two deleted.
  ScratchDir dir;
  std::string before = header(), after = header();
  for (int i = 1; i <= 40000; ++i) {
    const std::string name = "slot " + std::to_string(i);
    if (i == 2 || i == 39999) {
      before += deleted(name);
    } else {
      before += live(name);
      after += live(name);
    }
  }
  after += blank() + blank();
  dir.write("sp.dat", before);
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(dir.read("sp.dat") == after);
}

TEST(DbpurgeProgram, ShortFilesAreLeftAlone) {
  for (const std::string& bytes :
       {std::string(), std::string("abc\r\n"), header()}) {
    ScratchDir dir;
    dir.write("sp.dat", bytes);
    const auto r = dir.run(DBPURGE_PATH);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kMessage);
    EXPECT_EQ(dir.read("sp.dat"), bytes);
  }
}

#ifndef _WIN32
TEST(DbpurgeProgram, FileSizeLimit) {
  // With `ulimit -f 100` (51200 bytes in sh's blocks of 512, 102400 in
  // bash's of 1024) a write past the limit fails with EFBIG, and is
  // reported, where SIGXFSZ would end the program with no word. Records
  // move by 513 bytes from a stray CR on: the purge writes all over the
  // 205 KiB file; the next run, with no limit, finishes it.
  std::string bytes = header() + deleted("stray").insert(5, "\r");
  for (int i = 1; i <= 400; ++i) {
    const std::string name = "slot " + std::to_string(i);
    bytes += i % 3 == 0 ? deleted(name)
                        : live(name, i % 2 == 0 ? Form::kCrLf : Form::kFull);
  }
  const std::vector<std::string> limited = {
      "-c", "ulimit -f 100 && exec \"$0\" \"$@\"", DBPURGE_PATH};
  ScratchDir dir;
  dir.write("sp.dat", bytes);
  const auto r = dir.run("/bin/sh", limited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(r.err, "dbpurge: sp.dat: File too large\n");
  const auto next = dir.run(DBPURGE_PATH);
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.err, "dbpurge: sp.dat: finishing an interrupted purge\n");
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  EXPECT_FALSE(dir.exists("sp.dat-journal"));

  // dblist into a file, as a shell redirection makes it: its listing of
  // 2000 slots is some 120 KiB.
  std::string many = header();
  for (int i = 1; i <= 2000; ++i) many += live("slot " + std::to_string(i));
  dir.write("sp.dat", many);
  const auto listed =
      dir.run("/bin/sh",
              {"-c", "ulimit -f 100 && exec \"$0\" >listing.txt", DBLIST_PATH});
  EXPECT_EQ(listed.status, 255);
  EXPECT_EQ(listed.err, "dblist: standard output: File too large\n");
}
#endif

}  // namespace
