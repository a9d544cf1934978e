// Where the programs read and write, run as a user runs them: "-" as the
// file (standard input), --output=- and an --output file that takes the
// place of the old one only when whole, dbpurge --quiet, the listing's
// names in UTF-8 into a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#endif

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;
using testing_support::slot;

const std::string kMessage(testing_support::kPurgeMessage);

// The sample's kind of file: a live, a deleted and a spare slot, and a
// name in code page 437 (0xA4 is n with tilde).
std::string database() {
  return header() + live("Negroni") + deleted("Old Pal") + blank() +
         slot("A\xa4o Nuevo", 'y', 'y', 'n');
}

// Names of the directory's temporaries: a hidden name ending in ".tmp".
std::vector<std::string> temporaries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(
           testing_support::utf8_path(dir.path()))) {
    const std::u8string name = e.path().filename().u8string();
    const std::string s(name.begin(), name.end());
    if (s.size() > 4 && s.substr(s.size() - 4) == ".tmp") names.push_back(s);
  }
  return names;
}

// Standard input read as the file, for each form and option: what the
// file named gives, with no lock and no journal looked for (a journal
// beside the file the input came from means nothing to it).
TEST(StandardInput, ReadAsTheFile) {
  ScratchDir dir;
  dir.write("sp.dat", database());
  dir.write("sp.dat-journal", "not ours");
  dir.write("short.dat", "too short for a header");
  struct Case {
    const char* program;
    std::vector<std::string> args;  // "-" where the file goes
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {DBLIST_PATH, {"-"}, {"copy.dat"}},
      {DBLIST_PATH, {"--format=csv", "-"}, {"--format=csv", "copy.dat"}},
      {DBLIST_PATH,
       {"-", "--format=sql", "--dialect=postgresql"},
       {"--format=sql", "--dialect=postgresql", "copy.dat"}},
      {DBLIST_PATH, {"--records=live", "-"}, {"--records=live", "copy.dat"}},
      {DBPURGE_PATH, {"-n", "-"}, {"-n", "copy.dat"}},
  };
  dir.write("copy.dat", database());
  for (const Case& c : cases) {
    const auto piped = dir.run(c.program, c.args, {}, dir.file("sp.dat"));
    const auto named = dir.run(c.program, c.named);
    EXPECT_EQ(piped.status, 0) << c.args[0] << " " << piped.err;
    EXPECT_EQ(piped.err, "") << c.args[0];
    EXPECT_EQ(piped.out, named.out) << c.args[0];
    EXPECT_FALSE(piped.out.empty()) << c.args[0];
  }
  // Shorter than a header: nothing, as for a file.
  const auto nothing = dir.run(DBLIST_PATH, {"-"}, {}, dir.file("short.dat"));
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.out, "");
  // The file named sp.dat, with its journal, is refused; its bytes as
  // standard input are not.
  EXPECT_EQ(dir.run(DBLIST_PATH).status, 255);
  EXPECT_EQ(dir.read("sp.dat"), database());
}

// --output=- is standard output; a file named - is ./-.
TEST(StandardOutput, AsOutputDash) {
  ScratchDir dir;
  dir.write("sp.dat", database());
  const auto to_stdout = dir.run(DBLIST_PATH, {"--format=json"});
  const auto dash = dir.run(DBLIST_PATH, {"--format=json", "--output=-"});
  EXPECT_EQ(dash.status, 0);
  EXPECT_EQ(dash.out, to_stdout.out);
  EXPECT_FALSE(dir.exists("-"));
  const auto file = dir.run(DBLIST_PATH, {"--format=json", "--output=./-"});
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(dir.read("-"), to_stdout.out);
}

// An --output file is replaced by the whole new one, or not at all: a
// run that fails leaves what was there, and no temporary.
TEST(OutputFile, ReplacedWholeOrNotAtAll) {
  ScratchDir dir;
  dir.write("sp.dat", database());
  const std::string csv = dir.run(DBLIST_PATH, {"--format=csv"}).out;
  const std::string old(csv.size() * 3, 'x');  // longer than the new one
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool replaced;
  };
  const Case cases[] = {
      {"a whole export", {"--format=csv", "--output=out.csv"}, 0, "", true},
      {"the database missing",
       {"--format=csv", "--output=out.csv", "gone.dat"},
       255,
       "dblist: gone.dat: No such file or directory\n",
       false},
      {"the database a directory",
       {"--format=csv", "--output=out.csv", "sub"},
       255,
       "dblist: sub: Is a directory\n",
       false},
      {"a purge interrupted",
       {"--format=csv", "--output=out.csv", "halfway.dat"},
       255,
       "dblist: halfway.dat: a purge was interrupted; run dbpurge to finish "
       "it\n",
       false},
  };
  dir.make_dirs("sub");
  dir.write("halfway.dat", database());
  dir.write("halfway.dat-journal", "");
  for (const Case& c : cases) {
    dir.write("out.csv", old);
    const auto r = dir.run(DBLIST_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(dir.read("out.csv"), c.replaced ? csv : old) << c.what;
    EXPECT_TRUE(temporaries(dir).empty()) << c.what;
  }
  // What a run cut short left beside the output (where the file system
  // has no files without a name) goes with the next run; another
  // output's stays.
  dir.write(".out.csv.00000000000000ab.tmp", "left by a killed run");
  dir.write(".other.csv.00000000000000ab.tmp", "another's");
  EXPECT_EQ(dir.run(DBLIST_PATH, {"--format=csv", "--output=out.csv"}).status,
            0);
  EXPECT_EQ(temporaries(dir),
            std::vector<std::string>{".other.csv.00000000000000ab.tmp"});
  std::filesystem::remove(
      testing_support::utf8_path(dir.file(".other.csv.00000000000000ab.tmp")));
  // A new file; an output that is a directory is refused, nothing made.
  EXPECT_EQ(dir.run(DBLIST_PATH, {"--format=csv", "--output=new.csv"}).status,
            0);
  EXPECT_EQ(dir.read("new.csv"), csv);
  const auto into_dir = dir.run(DBLIST_PATH, {"--format=csv", "--output=sub"});
  EXPECT_EQ(into_dir.status, 255);
  EXPECT_EQ(into_dir.err, "dblist: sub: Is a directory\n");
  EXPECT_TRUE(temporaries(dir).empty());
}

#ifndef _WIN32
// The new file keeps what a user sees of the old one: its permissions,
// and a symbolic link to it stays a link, to the new file.
TEST(OutputFile, KeepsPermissionsAndLinks) {
  ScratchDir dir;
  dir.write("sp.dat", database());
  const std::string csv = dir.run(DBLIST_PATH, {"--format=csv"}).out;
  const auto mode_of = [&](const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
    return st.st_mode & 0777;
  };
  dir.write("shared.csv", "old");
  ASSERT_EQ(::chmod(dir.file("shared.csv").c_str(), 0640), 0);
  EXPECT_EQ(
      dir.run(DBLIST_PATH, {"--format=csv", "--output=shared.csv"}).status, 0);
  EXPECT_EQ(mode_of("shared.csv"), 0640u);
  EXPECT_EQ(dir.read("shared.csv"), csv);

  // A new file: as the shell's > makes one, 0666 less the umask.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(dir.run(DBLIST_PATH, {"--format=csv", "--output=made.csv"}).status,
            0);
  EXPECT_EQ(mode_of("made.csv"), 0666u & ~static_cast<unsigned>(mask));

  dir.make_dirs("real");
  dir.write("real/target.csv", "old");
  ASSERT_EQ(::symlink("real/target.csv", dir.file("link.csv").c_str()), 0);
  EXPECT_EQ(dir.run(DBLIST_PATH, {"--format=csv", "--output=link.csv"}).status,
            0);
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("link.csv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(dir.read("real/target.csv"), csv);
  EXPECT_TRUE(temporaries(dir).empty());

  // A link that names nothing yet stays too: the file is made where it
  // leads, as the shell's > makes it, through a chain of links as well;
  // a link that leads to the journal's place is refused.
  ASSERT_EQ(::symlink("real/new.csv", dir.file("dangling.csv").c_str()), 0);
  ASSERT_EQ(::symlink("dangling.csv", dir.file("chain.csv").c_str()), 0);
  for (const char* name : {"dangling.csv", "chain.csv"}) {
    ASSERT_TRUE(::unlink(dir.file("real/new.csv").c_str()) == 0 ||
                errno == ENOENT);
    const auto made =
        dir.run(DBLIST_PATH, {"--format=csv", std::string("--output=") + name});
    EXPECT_EQ(made.status, 0) << name << made.err;
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    EXPECT_EQ(dir.read("real/new.csv"), csv) << name;
  }
  EXPECT_TRUE(temporaries(dir).empty());
  ASSERT_EQ(::symlink("sp.dat-journal", dir.file("journal.csv").c_str()), 0);
  const auto journal =
      dir.run(DBLIST_PATH, {"--format=csv", "--output=journal.csv"});
  EXPECT_EQ(journal.status, 255);
  EXPECT_EQ(journal.err,
            "dblist: journal.csv: is the database file's journal\n");
  EXPECT_FALSE(dir.exists("sp.dat-journal"));

  // A device is written as it is: nothing made beside it.
  const auto null =
      dir.run(DBLIST_PATH, {"--format=csv", "--output=/dev/null"});
  EXPECT_EQ(null.status, 0);
  EXPECT_EQ(null.err, "");
}
#endif

#ifndef _WIN32
// Starts dblist in `dir` with `args`, its standard streams on /dev/null.
pid_t start_dblist(const ScratchDir& dir,
                   const std::vector<std::string>& args) {
  std::vector<std::string> argv = {DBLIST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (std::string& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
        ::dup2(null, 2) < 0 || ::chdir(dir.path().c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(DBLIST_PATH, ptrs.data());
    ::_exit(127);
  }
  return pid;
}

// The wait status of `pid`.
int wait_for(pid_t pid) {
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

// Waits until `pid` has written `bytes` (Linux counts a process's
// writes), or has ended; where there is no such count, for `fallback`.
void wait_until_written(pid_t pid, std::uint64_t bytes,
                        std::chrono::steady_clock::duration fallback) {
  const std::string io = "/proc/" + std::to_string(pid) + "/io";
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::ifstream in(io);
    std::string key;
    std::uint64_t value = 0;
    bool counted = false;
    while (in >> key >> value) {
      if (key == "wchar:") {
        counted = true;
        break;
      }
    }
    if (!counted) {
      // Not there at all, or the process has ended.
      if (!std::filesystem::exists(io)) std::this_thread::sleep_for(fallback);
      return;
    }
    if (value >= bytes || std::chrono::steady_clock::now() > give_up) return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return;  // ended
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// A large export ended by a signal at many points, SIGKILL among them:
// the old output stays, or the whole new one where the run ended first,
// and nothing else is left in the directory. A signal that can be
// handled still ends the program as that signal.
TEST(OutputFile, KilledLeavesTheOldOutputAlone) {
  ScratchDir dir;
  std::string db = header();
  for (int i = 0; i < 60000; ++i) {
    db += i % 7 == 3 ? deleted("Gone " + std::to_string(i))
                     : live("Recipe " + std::to_string(i));
  }
  dir.write("sp.dat", db);
  const std::vector<std::string> args = {"--format=sql", "--output=out.sql"};
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(dir.run(DBLIST_PATH, args).status, 0);
  const auto whole_run = std::chrono::steady_clock::now() - t0;
  const std::string whole = dir.read("out.sql");
  const std::string old = "the old output";
  const int kPoints = 24;
  int cut_short = 0;
  for (const int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    const int points = sig == SIGKILL ? kPoints : kPoints / 4;
    for (int i = 0; i < points; ++i) {
      dir.write("out.sql", old);
      const pid_t pid = start_dblist(dir, args);
      ASSERT_GT(pid, 0);
      const auto at = static_cast<std::size_t>(i);
      const auto of = static_cast<std::size_t>(points);
      wait_until_written(pid, whole.size() * at / of, whole_run * i / points);
      ::kill(pid, sig);
      const int wstatus = wait_for(pid);
      const std::string where =
          "signal " + std::to_string(sig) + ", point " + std::to_string(i);
      const std::string now = dir.read("out.sql");
      if (WIFSIGNALED(wstatus)) {
        EXPECT_EQ(WTERMSIG(wstatus), sig) << where;
        ++cut_short;
      } else {
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << where;
      }
      EXPECT_TRUE(now == old || now == whole) << where;
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(e.path().filename().string());
      }
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"out.sql", "sp.dat"}))
          << where;
    }
  }
  // Most of them came while the export was being written.
  EXPECT_GT(cut_short, kPoints * 3 / 4);
}
#endif

// dbpurge --quiet: no message; a failure is still told.
TEST(DbpurgeQuiet, NoMessageButFailures) {
  ScratchDir dir;
  dir.write("sp.dat", header() + live("A") + deleted("B"));
  const auto quiet = dir.run(DBPURGE_PATH, {"--quiet"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(dir.read("sp.dat"), header() + live("A") + blank());
  const auto counted = dir.run(DBPURGE_PATH, {"-qv"});
  EXPECT_EQ(counted.out, "\r\nremoved 0 of 2 records\r\n");
  const auto missing = dir.run(DBPURGE_PATH, {"-q", "gone.dat"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "dbpurge: gone.dat: No such file or directory\n");
}

// --records=live: the slots flagged live alone, each under its number.
TEST(RecordsLive, OnlyTheLiveSlots) {
  ScratchDir dir;
  dir.write("sp.dat", database() + slot("Upper", 'n', 'n', 'N'));
  const auto r = dir.run(DBLIST_PATH, {"--records=live"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "\r\n  1,Negroni                       ,         ,user  ,live   "
      "\r\n  4,A\xa4o Nuevo                     ,favourite,system,live   ");
}

// With the code page named, the listing's names come in UTF-8 wherever
// it goes, as a terminal that takes UTF-8 shows them (a control character
// as '?'): grep finds "Año". Without it, the file's own bytes.
TEST(ListingNames, InUtf8WhenTheCodePageIsNamed) {
  ScratchDir dir;
  dir.write("sp.dat", header() + slot("A\xa4o Nuevo", 'y', 'y', 'n') +
                          slot("Bad\x1b]0;x\x07", 'n', 'n', 'n'));
  const auto named = dir.run(DBLIST_PATH, {"--encoding=cp437"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(
      named.out,
      "\r\n  1,A\xc3\xb1o Nuevo                     ,favourite,system,live   "
      "\r\n  2,Bad?]0;x?                     ,         ,user  ,live   ");
  const auto latin1 = dir.run(DBLIST_PATH, {"--encoding=latin1"});
  EXPECT_NE(latin1.out.find("A\xc2\xa4o Nuevo"), std::string::npos);
  const auto raw = dir.run(DBLIST_PATH);
  EXPECT_NE(raw.out.find("A\xa4o Nuevo"), std::string::npos);
}

}  // namespace
