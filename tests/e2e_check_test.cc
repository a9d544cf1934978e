// dbcheck as a user runs it: its report and exit status on a clean file,
// on one with findings, on a purge interrupted with and without its
// journal; its command line; a file it cannot check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "purge/purge.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/program_runner.h"
#include "tests/purge_run.h"

namespace {

using testing_support::deleted;
using testing_support::header;
using testing_support::host;
using testing_support::live;
using testing_support::ScratchDir;
using testing_support::slot;

// Reads the sample named by the build's DB_EXAMPLE_SAMPLE macro in binary mode, so that Windows
// does not turn its CR LF pairs into LF and shift the byte offsets. A sample that cannot be opened
// gives an empty string, not an error here; the test using it then fails on the summary it
// expects.
std::string example_sample() {
  std::ifstream f(DB_EXAMPLE_SAMPLE, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs with no operand, so the database is the sp.dat of the scratch directory. The counts must
// add up: 19 live, 7 deleted and 4 spare make the 30 slots. Deleted records waiting for a purge
// are not findings, so the status stays 0.
TEST(DbcheckProgram, ACleanFile) {
  ScratchDir dir;
  dir.write("sp.dat", example_sample());
  const auto r = dir.run(DBCHECK_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, host("summary: no findings; 30 slots: 19 live, 7 deleted, "
                        "4 spare; a purge would remove 7 records, rewriting "
                        "from slot 3 on\n"));
  EXPECT_EQ(r.err, "");
  const auto j = dir.run(DBCHECK_PATH, {"--format=json"});
  EXPECT_EQ(j.status, 0);
  // Compared without host(), unlike the text report: JSON lines must end in a bare LF on Windows
  // too.
  EXPECT_EQ(j.out,
            "{\"kind\":\"summary\",\"findings\":0,\"left_out\":0,\"slots\":30,"
            "\"live\":19,\"deleted\":7,\"spare\":4,\"other\":0,\"removed\":7,"
            "\"first_rewritten\":3}\n");
}

TEST(DbcheckProgram, FindingsOneALine) {
  ScratchDir dir;
  // The header and each full slot take 512 bytes, so slot 2 starts at byte 1024. Its 9 bytes end
  // at byte 1032, the offset reported, and what follows lies 512 - 9 = 503 bytes early. Slot 3
  // thus starts at 1033, and its favourite flag, 500 bytes in, is at 1533.
  const std::string bytes = header() + live("Negroni") + "Old Pal\r\n" +
                            slot("Gimlet", 'Y', 'n', 'n');
  dir.write("x.dat", bytes);
  const auto r = dir.run(DBCHECK_PATH, {"x.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            host("short-record: slot 2, byte 1032: the record takes 9 bytes, "
                 "ending before its slot does; the slots after it begin 503 "
                 "bytes before their places\n"
                 "favourite-flag: slot 3, byte 1533: the favourite flag is 'Y' "
                 "(0x59), not 'y', 'n' or a space\n"
                 "summary: 2 findings; 3 slots: 2 live, 0 deleted, 0 spare, 1 "
                 "other; a purge would change nothing\n"));
  EXPECT_EQ(r.err, "");
  const auto j = dir.run(DBCHECK_PATH, {"--format", "json", "x.dat"});
  EXPECT_EQ(j.status, 1);
  // The same two findings as in the text, one object a line. With nothing to remove,
  // first_rewritten is null, where the clean sample has a slot number.
  EXPECT_EQ(
      j.out,
      "{\"kind\":\"short-record\",\"slot\":2,\"last_slot\":2,\"offset\":"
      "1032,\"detail\":\"the record takes 9 bytes, ending before its slot "
      "does; the slots after it begin 503 bytes before their places\"}\n"
      "{\"kind\":\"favourite-flag\",\"slot\":3,\"last_slot\":3,"
      "\"offset\":1533,\"detail\":\"the favourite flag is 'Y' (0x59), "
      "not 'y', 'n' or a space\"}\n"
      "{\"kind\":\"summary\",\"findings\":2,\"left_out\":0,\"slots\":3,"
      "\"live\":2,\"deleted\":0,\"spare\":0,\"other\":1,\"removed\":0,"
      "\"first_rewritten\":null}\n");
  // The check only reads: findings must leave the file byte for byte as it was.
  EXPECT_EQ(dir.read("x.dat"), bytes);
}

// A hole of 4 MiB (a sparse file where the file system makes one): 8192
// slots of NULs, told as one line for each of their findings.
TEST(DbcheckProgram, AHoleIsAFewLines) {
  ScratchDir dir;
  const std::string path = dir.file("sp.dat");
  dir.write("sp.dat", header() + live("Negroni"));
  // Header and slot 1 fill the first 1024 bytes, so the 8192 added slots are numbers 2 to 8193,
  // and the record appended next is slot 8194.
  std::filesystem::resize_file(testing_support::utf8_path(path),
                               1024 + 8192 * 512);
  {
    // Append mode matters: a plain output stream would truncate the file and lose the hole. The
    // enclosing block closes the stream, so its bytes are written out before dbcheck starts.
    std::ofstream f(testing_support::utf8_path(path),
                    std::ios::binary | std::ios::app);
    f << live("Gimlet");
  }
  const auto r = dir.run(DBCHECK_PATH);
  EXPECT_EQ(r.status, 1);
  // A hole's slots are no evidence of a lost journal: no mark.
  EXPECT_EQ(r.out.find("lost-journal"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find("summary")),
            host("nul: slots 2-8193, byte 1024 in the first: a NUL byte, the "
                 "first of 512 in this record\n"
                 "favourite-flag: slots 2-8193, byte 1524 in the first: the "
                 "favourite flag is 0x00, not 'y', 'n' or a space\n"
                 "kind-flag: slots 2-8193, byte 1525 in the first: the kind "
                 "flag is 0x00, not 'y', 'n' or a space\n"
                 "deletion-flag: slots 2-8193, byte 1526 in the first: the "
                 "deletion flag is 0x00, not 'y', 'n' or a space\n"));
  // Then the summary.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
  // The search starts after the number of findings, which this test leaves open; only the slot
  // counts are pinned.
  EXPECT_NE(r.out.find(host("; 8194 slots: 2 live, 0 deleted, 0 spare, 8192 "
                            "other; a purge would change nothing\n")),
            std::string::npos);
  const auto j = dir.run(DBCHECK_PATH, {"--format=json"});
  // Just the first line is compared. A run of like findings is one object, with slot and last_slot
  // as its two ends and offset taken from the first slot.
  EXPECT_EQ(j.out.substr(0, j.out.find('\n') + 1),
            "{\"kind\":\"nul\",\"slot\":2,\"last_slot\":8193,\"offset\":1024,"
            "\"detail\":\"a NUL byte, the first of 512 in this record\"}\n");
}

// --max-findings=N: the first N, a line saying how many more there were,
// the summary counting them all, and the status of all of them.
TEST(DbcheckProgram, MaxFindings) {
  ScratchDir dir;
  dir.write("x.dat", header() + live("Negroni") + "Old Pal\r\n" +
                         slot("Gimlet", 'Y', 'n', 'n') +
                         slot("Sazerac", 'n', 'n', '?'));
  const auto r = dir.run(DBCHECK_PATH, {"--max-findings=1", "x.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            host("short-record: slot 2, byte 1032: the record takes 9 bytes, "
                 "ending before its slot does; the slots after it begin 503 "
                 "bytes before their places\n"
                 "left-out: 2 more findings not shown (--max-findings=1)\n"
                 "summary: 3 findings, 2 not shown; 4 slots: 2 live, 0 "
                 "deleted, 0 spare, 2 other; a purge would change nothing\n"));
  const auto j =
      dir.run(DBCHECK_PATH, {"--format=json", "--max-findings", "2", "x.dat"});
  EXPECT_EQ(j.status, 1);
  // Stops after left_out, so the slot counts that follow in the summary are not part of this
  // check.
  const std::string left =
      "{\"kind\":\"left-out\",\"findings\":1}\n"
      "{\"kind\":\"summary\",\"findings\":3,\"left_out\":1,";
  // Must end the test on failure: with the text not found, the substr below would take the whole
  // output and count the wrong lines.
  ASSERT_NE(j.out.find(left), std::string::npos) << j.out;
  const std::string shown = j.out.substr(0, j.out.find(left));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2);
  // Not reached, or no findings at all: the report as without it.
  EXPECT_EQ(dir.run(DBCHECK_PATH, {"--max-findings=3", "x.dat"}).out,
            dir.run(DBCHECK_PATH, {"x.dat"}).out);
  dir.write("sp.dat", header() + live("a"));
  const auto clean = dir.run(DBCHECK_PATH, {"--max-findings=1"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, dir.run(DBCHECK_PATH).out);
}

// A purge interrupted (its writes failing part way, as a killed one
// leaves them): with its journal beside it, dbcheck says dbpurge will
// finish it; with the journal lost, it finds the records repeated.
TEST(DbcheckProgram, AnInterruptedPurgeWithAndWithoutItsJournal) {
  // Slots 1, 4, 7 and so on up to 58 are deleted, 20 of the 60. As slot 1 is among them, every
  // live record has to move, and a purge stopped half way leaves some records both at their new
  // place and at their old one.
  std::string bytes = header();
  for (int i = 1; i <= 60; ++i) {
    bytes += i % 3 == 1 ? deleted("Gone no. " + std::to_string(i))
                        : live("Cocktail no. " + std::to_string(i));
  }
  testing_support::MemFs fs;
  fs.put(testing_support::kDb, bytes);
  // Past the journal's birth (four writes) and a few batches.
  fs.plan().fail_at(16, testing_support::FailMode::kFromThenOn,
                    testing_support::Op::kWrite);
  // Both assertions guard the set-up: had the purge succeeded, or left no journal, the checks
  // below would be testing some other state.
  ASSERT_FALSE(testing_support::purge_in(fs, testing_support::small_tuning())
                   .status.ok());
  ASSERT_TRUE(fs.exists("sp.dat-journal"));
  ScratchDir dir;
  // The purge ran on files in memory, which a separate process cannot see, so both are copied to a
  // real directory under the same names.
  dir.write("sp.dat", fs.data("sp.dat"));
  dir.write("sp.dat-journal", fs.data("sp.dat-journal"));

  const auto with = dir.run(DBCHECK_PATH);
  EXPECT_EQ(with.status, 1);
  EXPECT_EQ(with.out.substr(0, with.out.find('\n') + 1),
            "journal: sp.dat-journal: a purge of this file was interrupted; "
            "run dbpurge to finish it" +
                host("\n"));
  EXPECT_EQ(with.out.find("lost-journal"), std::string::npos);

  // The database keeps the same half-purged bytes; only the journal goes, so the change in the
  // report comes from that alone.
  std::filesystem::remove(
      testing_support::utf8_path(dir.file("sp.dat-journal")));
  const auto without = dir.run(DBCHECK_PATH, {"--format=json"});
  EXPECT_EQ(without.status, 1);
  // rfind from position 0 tests for a prefix. The slot number is left out, as it depends on how
  // far the purge got.
  EXPECT_EQ(without.out.rfind("{\"kind\":\"lost-journal\",\"slot\":", 0), 0u)
      << without.out;
}

TEST(DbcheckProgram, CommandLineAndFailures) {
  const std::string usage =
      "usage: dbcheck [--format=text|json] [--max-findings=N] [--slots=LIST]\n"
      "               [--progress|--no-progress] [FILE]\n";
  ScratchDir dir;
  // A clean file under the default name, so that an accepted command line without an operand ends
  // with status 0.
  dir.write("sp.dat", header() + live("a"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
    std::string err;
  };
  // Status 2 is a refused command line and 255 a file that cannot be read. The case with both '2x'
  // and nope.dat gives 2, so options are judged before the file is opened. The twenty nines exceed
  // 18446744073709551615, the largest 64-bit number, yet count as a valid limit.
  const Case cases[] = {
      {{"--help"}, 0, "usage: dbcheck", ""},
      {{"-h"}, 0, "usage: dbcheck", ""},
      {{"--version"},
       0,
       host("dbcheck (cocktail-db-tools) " DB_VERSION "\n"),
       ""},
      {{"--bogus"}, 2, "", "dbcheck: unrecognized option '--bogus'\n" + usage},
      {{"--format=csv"},
       2,
       "",
       "dbcheck: invalid format 'csv' (text or json)\n" + usage},
      {{"a.dat", "b.dat"}, 2, "", "dbcheck: extra operand 'b.dat'\n" + usage},
      {{"--max-findings=0"},
       2,
       "",
       "dbcheck: invalid max-findings '0' (a whole number, 1 or more)\n" +
           usage},
      {{"--max-findings", "-3"},
       2,
       "",
       "dbcheck: invalid max-findings '-3' (a whole number, 1 or more)\n" +
           usage},
      {{"--max-findings=2x", "nope.dat"},
       2,
       "",
       "dbcheck: invalid max-findings '2x' (a whole number, 1 or more)\n" +
           usage},
      {{"--max-findings="},
       2,
       "",
       "dbcheck: invalid max-findings '' (a whole number, 1 or more)\n" +
           usage},
      {{"--max-findings"},
       2,
       "",
       "dbcheck: option '--max-findings' requires an argument\n" + usage},
      {{"--max-findings=99999999999999999999"}, 0, "summary: ", ""},
      {{"-n"}, 2, "", "dbcheck: invalid option -- 'n'\n" + usage},
      {{"nope.dat"}, 255, "", "dbcheck: nope.dat: No such file or directory\n"},
      {{"."}, 255, "", "dbcheck: .: Is a directory\n"},
  };
  for (const Case& c : cases) {
    // Every case fails at the same few lines, so the command line is added to the message to tell
    // them apart.
    std::string what = "dbcheck";
    for (const std::string& a : c.args) what += " " + a;
    const auto r = dir.run(DBCHECK_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << what;
    // An empty out_starts matches any output in the prefix check above; this makes it mean that
    // standard output holds nothing, and a filled one that it holds something.
    EXPECT_EQ(r.out.empty(), c.out_starts.empty()) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

}  // namespace
