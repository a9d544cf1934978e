// --slots as a user gives it: dblist's listing and every export, and
// dbcheck, on the slots asked for alone, numbered as the whole listing
// numbers them; a list refused before the file is opened, a slot past the
// end before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::host;
using testing_support::live;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::slot;

// Slots 2 and 4 alone flagged deleted, so that --slots=2,4 and
// --records=deleted name the same rows; a short record in slot 1 moves
// every record after it off its 512-byte place, as a stray CR in the
// deleted slot 2 moves them again.
std::string sample() {
  std::string cr = deleted("Stray CR", Form::kCrLf);
  cr.insert(40, "\r");
  return header() + "Short one\r\n" + cr + live("Three") + deleted("Four") +
         live("Five", Form::kCrLf) + live("Six");
}

TEST(Slots, EveryFormatShowsTheSlotsAskedFor) {
  ScratchDir dir;
  dir.write("sp.dat", sample());
  const std::vector<std::vector<std::string>> formats = {
      {"--format=text"},
      {"--format=csv"},
      {"--format=json"},
      {"--format=sql"},
      {"--format=sql", "--dialect=sqlite"},
      {"--format=sql", "--dialect=postgresql"},
  };
  // Each pair lists the same rows.
  const std::vector<
      std::pair<std::vector<std::string>, std::vector<std::string>>>
      same = {
          {{"--slots=2,4"}, {"--records=deleted"}},
          {{"--slots=4,2-2"}, {"--records=deleted"}},
          {{"--slots=1-3", "--records=deleted"}, {"--slots=2"}},
          {{"--slots=3-", "--records=kept"}, {"--slots=3,5-"}},
          {{"--slots=1-"}, {}},
      };
  for (const auto& format : formats) {
    for (const auto& [a, b] : same) {
      std::vector<std::string> args_a = format, args_b = format;
      args_a.insert(args_a.end(), a.begin(), a.end());
      args_b.insert(args_b.end(), b.begin(), b.end());
      const RunResult ra = dir.run(DBLIST_PATH, args_a);
      const RunResult rb = dir.run(DBLIST_PATH, args_b);
      EXPECT_EQ(ra.status, 0) << format.back() << " " << a[0] << ra.err;
      EXPECT_EQ(ra.out, rb.out) << format.back() << " " << a[0];
      EXPECT_EQ(ra.err, "");
    }
  }
  // Numbered as the whole listing numbers them: by the stream, not by
  // where 512 bytes a slot would put them.
  const std::string all = dir.run(DBLIST_PATH).out;
  const std::string four = dir.run(DBLIST_PATH, {"--slots=4"}).out;
  EXPECT_EQ(four.rfind("\r\n  4,Four ", 0), 0u) << four;
  EXPECT_NE(all.find(four), std::string::npos);
  const std::string json =
      dir.run(DBLIST_PATH, {"--format=json", "--slots=6"}).out;
  EXPECT_EQ(json.rfind("{\"slot\":6,\"name\":\"Six\"", 0), 0u) << json;
  // From standard input as from the file.
  EXPECT_EQ(
      dir.run(DBLIST_PATH, {"--slots=4", "-"}, {}, dir.file("sp.dat")).out,
      four);
}

TEST(Slots, RefusedListsAndSlotsPastTheEnd) {
  ScratchDir dir;
  dir.write("sp.dat", sample());
  dir.write("kept.csv", "what was there");
  const std::string list_usage =
      "usage: dblist [--format=text|csv|json|sql] [OPTION]... [FILE]\n";
  const std::string check_usage =
      "usage: dbcheck [--format=text|json] [--max-findings=N] [--slots=LIST]\n"
      "               [--progress|--no-progress] [FILE]\n";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;  // the first line; the usage follows
  };
  const Case cases[] = {
      // Malformed: refused before the file is opened (there is none).
      {DBLIST_PATH,
       {"--slots=0", "none.dat"},
       "invalid slots '0' (slots count from 1)"},
      {DBLIST_PATH,
       {"--slots=9-3", "none.dat"},
       "invalid slots '9-3' (a range runs from its lower slot up)"},
      {DBLIST_PATH,
       {"--slots=1,,3", "none.dat"},
       "invalid slots '' (a list of N, N-M and N-, as 1,3-9,100-)"},
      {DBCHECK_PATH,
       {"--slots=x", "none.dat"},
       "invalid slots 'x' (a list of N, N-M and N-, as 1,3-9,100-)"},
      // Past the end: nothing written, the output file left as it was.
      {DBLIST_PATH,
       {"--slots=7"},
       "slot 7 is past the end of 'sp.dat' (its last slot is 6)"},
      {DBLIST_PATH,
       {"--slots=2,5-9", "--format=csv", "--output=kept.csv"},
       "slot 9 is past the end of 'sp.dat' (its last slot is 6)"},
      {DBLIST_PATH,
       {"--slots=1,100-", "--format=sql"},
       "slot 100 is past the end of 'sp.dat' (its last slot is 6)"},
      {DBLIST_PATH,
       {"--slots=3,8", "--format=json", "--output=kept.csv", "-"},
       "slot 8 is past the end of 'standard input' (its last slot is 6)"},
      {DBCHECK_PATH,
       {"--slots=2-", "--slots=40"},
       "slot 40 is past the end of 'sp.dat' (its last slot is 6)"},
  };
  for (const Case& c : cases) {
    const bool from_stdin = c.args.back() == "-";
    const RunResult r =
        dir.run(c.program, c.args, {}, from_stdin ? dir.file("sp.dat") : "");
    const std::string prog = c.program == DBLIST_PATH ? "dblist" : "dbcheck";
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, prog + ": " + c.err + "\n" +
                         (prog == "dblist" ? list_usage : check_usage))
        << c.args[0];
    EXPECT_EQ(dir.read("kept.csv"), "what was there");
  }
  // On standard output, what came before the end is written, but a
  // script without its end, which neither sqlite3 nor psql loads.
  for (const char* dialect : {"--dialect=sqlite", "--dialect=postgresql"}) {
    const RunResult r =
        dir.run(DBLIST_PATH, {"--format=sql", dialect, "--slots=5,7", "-"}, {},
                dir.file("sp.dat"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("CREATE TABLE"), std::string::npos) << dialect;
    EXPECT_EQ(r.out.find("COMMIT"), std::string::npos) << dialect;
  }
}

TEST(Slots, DbcheckTellsTheSlotsAskedFor) {
  ScratchDir dir;
  dir.write("sp.dat", header() + live("a") + slot("b", 'Y', 'n', 'n') +
                          live("c") + deleted("d") + slot("e", 'n', '?', 'n') +
                          live("f"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"--slots=2"},
       1,
       "favourite-flag: slot 2, byte 1524: the favourite flag is 'Y' (0x59), "
       "not 'y', 'n' or a space\n"
       "summary: 1 finding; 1 slot (2): 1 live, 0 deleted, 0 spare\n"},
      {{"--slots=3-4,6"},
       0,
       "summary: no findings; 3 slots (3-4,6): 2 live, 1 deleted, 0 spare\n"},
      {{"--slots=4-", "--format=json"},
       1,
       "{\"kind\":\"kind-flag\",\"slot\":5,\"last_slot\":5,\"offset\":3061,"
       "\"detail\":\"the kind flag is '?' (0x3F), not 'y', 'n' or a "
       "space\"}\n"
       "{\"kind\":\"summary\",\"findings\":1,\"left_out\":0,\"slots\":3,"
       "\"live\":2,\"deleted\":1,\"spare\":0,\"other\":0,\"selection\":\"4-\","
       "\"removed\":null,\"first_rewritten\":null}\n"},
      // Every slot: the whole check, and what a purge would do.
      {{"--slots=1-"},
       1,
       "favourite-flag: slot 2, byte 1524: the favourite flag is 'Y' (0x59), "
       "not 'y', 'n' or a space\n"
       "kind-flag: slot 5, byte 3061: the kind flag is '?' (0x3F), not 'y', "
       "'n' or a space\n"
       "summary: 2 findings; 6 slots: 5 live, 1 deleted, 0 spare; a purge "
       "would remove 1 record, rewriting from slot 4 on\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = dir.run(DBCHECK_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
    const bool json = c.args.back() == "--format=json";  // LF line ends
    EXPECT_EQ(r.out, json ? c.out : host(c.out)) << c.args[0];
  }
}

}  // namespace
