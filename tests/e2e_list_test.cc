// dblist as a user runs it: the built binary in a directory of its own.
#include <gtest/gtest.h>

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

// The line of slot `n`: name padded to 30, then the three words.
std::string line(int n, const std::string& name, const std::string& words) {
  std::string num = std::to_string(n);
  // Numbers below 1000 are right-aligned in three columns, so 7 becomes "  7", while 1000 and up
  // keep their full width. The test on the size also keeps the unsigned subtraction from wrapping.
  if (num.size() < 3) num.insert(0, 3 - num.size(), ' ');
  std::string padded = name;
  // Only pads, never cuts: a name over 30 characters has to be passed in already shortened, as the
  // "longer than 30" case does.
  if (padded.size() < 30) padded.resize(30, ' ');
  // The line break comes before the text, not after it, so a listing of no slots is the empty
  // string and the last line ends without one.
  return "\r\n" + num + "," + padded + "," + words;
}

// What a record without recognised flags shows: the first column stays blank, and only the other
// two get a question mark.
const std::string kUnknown = "         ,?     ,?      ";

// `bytes` is the whole of sp.dat and `listing` the exact standard output expected for it; `what`
// labels a failed check.
struct ListCase {
  const char* what;
  std::string bytes;
  std::string listing;
};

std::vector<ListCase> list_cases() {
  const std::string h = header();
  std::string sub_header = "header with a SUB \x1a and more";
  // 510 characters and the CR LF make 512, so the first slot starts where it does after an
  // ordinary header.
  sub_header.resize(510, ' ');
  sub_header += "\r\n";
  std::string lf_header = "header\r\nwith an early line feed";
  lf_header.resize(512, ' ');
  // The flag arguments follow the columns: 'y', 'y', 'n' gives favourite, system, live. Records
  // that end early are spelled out by hand instead of through line(), because their names are not
  // padded and a CR LF they hold is printed as part of the name.
  return {
      {"empty file", "", ""},
      {"header only", h, ""},
      {"the words",
       h + slot("Martini", 'y', 'y', 'n') +
           slot("Gin Fizz", ' ', 'n', 'y', Form::kCrLf) +
           slot("Spare", 'n', ' ', ' '),
       line(1, "Martini", "favourite,system,live   ") +
           line(2, "Gin Fizz", "         ,user  ,deleted") +
           line(3, "Spare", "         ,spare ,       ")},
      {"upper-case flags are not recognised", h + slot("Upper", 'Y', 'Y', 'Y'),
       line(1, "Upper", kUnknown)},
      {"blank slot", h + blank(), line(1, "", "         ,spare ,       ")},
      {"name longer than 30",
       h + live("Rhubarb Lighthouse Spritz With A Long Name"),
       line(1, "Rhubarb Lighthouse Spritz With", "         ,user  ,live   ")},
      {"short record ending in a line feed", h + "Short\r\n",
       "\r\n  1,Short\r\n,         ,?     ,?      "},
      {"final partial record", h + live("A") + "Partial",
       line(1, "A", "         ,user  ,live   ") + "\r\n  2,Partial," +
           kUnknown},
      {"SUB at a slot start", h + live("A") + "\x1a" + live("B"),
       line(1, "A", "         ,user  ,live   ")},
      // The header is passed over by position: neither a SUB nor an early
      // line feed in it changes which slots are seen.
      {"SUB in the header", sub_header + live("A"),
       line(1, "A", "         ,user  ,live   ")},
      {"early line feed in the header", lf_header + live("A"),
       line(1, "A", "         ,user  ,live   ")},
      // Flags come from the record's own characters, never an earlier one's.
      {"short record after a long one",
       h + slot("Long", 'y', 'y', 'y') + "tiny\r\n",
       line(1, "Long", "favourite,system,deleted") + "\r\n  2,tiny\r\n," +
           kUnknown},
      {"unknown bytes after known ones",
       h + slot("Known", 'y', 'n', 'n') + slot("Odd", 'x', 'q', 'z'),
       line(1, "Known", "favourite,user  ,live   ") + line(2, "Odd", kUnknown)},
  };
}

TEST(DblistProgram, Listings) {
  for (const ListCase& c : list_cases()) {
    ScratchDir dir;
    dir.write("sp.dat", c.bytes);
    const auto r = dir.run(DBLIST_PATH);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.out, c.listing) << c.what;
    // Listing must leave the database byte for byte as it was.
    EXPECT_EQ(dir.read("sp.dat"), c.bytes) << c.what;
  }
}

TEST(DblistProgram, SlotNumbersAreNotSixteenBit) {
  ScratchDir dir;
  std::string bytes = header();
  std::string want;
  // 33000 passes 32767, the largest signed 16-bit value, after which a 16-bit counter would go
  // wrong.
  for (int i = 1; i <= 33000; ++i) {
    const std::string name = "No " + std::to_string(i);
    bytes += live(name, i % 2 == 0 ? Form::kCrLf : Form::kFull);
    want += line(i, name, "         ,user  ,live   ");
  }
  dir.write("sp.dat", bytes);
  const auto r = dir.run(DBLIST_PATH);
  EXPECT_EQ(r.status, 0);
  // Compared as a bool because EXPECT_EQ would print both strings, about two megabytes each, on a
  // mismatch.
  ASSERT_TRUE(r.out == want);
  // `want` comes from this file's own line(), so two literals check the numbering independently:
  // one where it outgrows three columns, one just past 32767.
  EXPECT_NE(r.out.find("\r\n1000,No 1000 "), std::string::npos);
  EXPECT_NE(r.out.find("\r\n32768,No 32768 "), std::string::npos);
}

TEST(DblistProgram, Failures) {
  enum class At { kNothing, kDirectory, kFile, kLongFile };  // sp.dat
  struct FailureCase {
    const char* what;
    At at;
    std::string stdout_path;  // where standard output goes, if not a pipe
    std::string pipe_to;      // a command that reads it, if any (POSIX)
    // With `pipe_to` set this is the shell's status for the pipeline, which is that of its last
    // command, the reader.
    int status;
    std::string err;
  };
  const FailureCase cases[] = {
      {"no file", At::kNothing, "", "", 255,
       "dblist: sp.dat: No such file or directory\n"},
      {"a directory", At::kDirectory, "", "", 255,
       "dblist: sp.dat: Is a directory\n"},
#ifndef _WIN32  // neither /dev/full nor sh there
      // A full disk behind standard output is a failure, not a success.
      {"standard output full", At::kFile, "/dev/full", "", 255,
       "dblist: standard output: No space left on device\n"},
      // A reader that stops early (dblist | head) is not an error to report.
      {"a reader that leaves early", At::kLongFile, "",
       "head -c 100 >/dev/null", 0, ""},
#endif
  };
  for (const FailureCase& c : cases) {
    ScratchDir dir;
    std::string bytes = header();
    switch (c.at) {
      case At::kNothing: break;
      case At::kDirectory:
        std::filesystem::create_directory(dir.file("sp.dat"));
        break;
      case At::kFile: dir.write("sp.dat", header() + live("A")); break;
      case At::kLongFile:
        // 20000 lines of at least 61 characters exceed a megabyte, far more than a pipe normally
        // buffers, so dblist is still writing when head leaves.
        for (int i = 0; i < 20000; ++i) bytes += live("A");
        dir.write("sp.dat", bytes);
        break;
    }
    // `stdout_path` counts only when `pipe_to` is empty. The single quotes keep a program path
    // with spaces in one piece for the shell.
    const auto r =
        c.pipe_to.empty()
            ? dir.run(DBLIST_PATH, {}, c.stdout_path)
            : dir.run("/bin/sh", {"-c", std::string("'") + DBLIST_PATH +
                                            "' | " + c.pipe_to});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    // A failed run must not create a missing sp.dat, nor remove what stood there.
    EXPECT_EQ(dir.exists("sp.dat"), c.at != At::kNothing) << c.what;
  }
}

TEST(DblistProgram, AfterAPurge) {
  ScratchDir dir;
  dir.write("sp.dat", header() + live("One") + deleted("Two", Form::kCrLf) +
                          live("Three", Form::kCrLf) + deleted("Four") +
                          slot("Five", 'y', 'y', 'n') + blank());
  // Fatal, since the listing below means nothing unless the purge succeeded.
  ASSERT_EQ(dir.run(DBPURGE_PATH).status, 0);
  const auto r = dir.run(DBLIST_PATH);
  EXPECT_EQ(r.status, 0);
  const std::string spare = "         ,spare ,       ";
  // The survivors close up in their old order, so slots 1, 3 and 5 become 1, 2 and 3. The count
  // stays at six: two purged slots and the one already blank are the spares at the end.
  EXPECT_EQ(r.out, line(1, "One", "         ,user  ,live   ") +
                       line(2, "Three", "         ,user  ,live   ") +
                       line(3, "Five", "favourite,system,live   ") +
                       line(4, "", spare) + line(5, "", spare) +
                       line(6, "", spare));
}

}  // namespace
