// Both programs with a terminal on standard output (a pseudo-terminal in
// raw mode, so that what they write arrives byte for byte): names as text,
// and the purge's message ended before the prompt or a diagnostic.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::deleted;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;
using testing_support::slot;

struct TerminalRun {
  int status = -1;
  std::string screen;  // standard output and standard error, as they came
};

// Runs `program` in `dir` on a new terminal, in the locale `lc_all`.
TerminalRun run_on_terminal(const ScratchDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& lc_all) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::setenv("LC_ALL", lc_all.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  TerminalRun r;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      r.screen.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  ::close(master);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// A line of the listing whose name shows `width` characters wide.
std::string line(int n, const std::string& name, std::size_t width,
                 const std::string& words) {
  std::string l = "\r\n";
  const std::string digits = std::to_string(n);
  l.append(digits.size() < 3 ? 3 - digits.size() : 0, ' ');
  l += digits + "," + name + std::string(30 - width, ' ') + "," + words;
  return l;
}

TEST(Terminal, ListingShowsNamesAsText) {
  ScratchDir dir;
  // 0xA4 is n with tilde in code page 437 and the currency sign in latin1;
  // 0x9B is a cent sign in code page 437 and a control character (CSI) in
  // latin1; ESC ... BEL would set the terminal's title.
  dir.write("sp.dat", header() +
                          slot("Pi\xa4"
                               "a \x9b",
                               'y', 'n', 'n') +
                          slot("Bad\x1b]0;x\x07Name", 'n', 'y', 'y') +
                          "Short\r\n" + live("Plain"));
  const std::string words1 = "favourite,user  ,live   ";
  const std::string words2 = "         ,system,deleted";
  const std::string words3 = "         ,?     ,?      ";
  const std::string words4 = "         ,user  ,live   ";
  const std::string rest = line(2, "Bad?]0;x?Name", 13, words2) +
                           line(3, "Short?", 6, words3) +
                           line(4, "Plain", 5, words4);
  struct Case {
    std::vector<std::string> args;
    std::string locale;
    std::string name1;  // as the terminal is to get it, 5 characters
  };
  const Case cases[] = {
      {{},
       "C.UTF-8",
       "Pi\xc3\xb1"
       "a \xc2\xa2"},
      {{"--encoding=cp437"},
       "C.UTF-8",
       "Pi\xc3\xb1"
       "a \xc2\xa2"},
      {{"--encoding=latin1"},
       "C.UTF-8",
       "Pi\xc2\xa4"
       "a ?"},
      // A terminal that takes ASCII only sees '?' for every other byte.
      {{}, "C", "Pi?a ?"},
  };
  for (const Case& c : cases) {
    const std::string what = c.locale + (c.args.empty() ? "" : c.args[0]);
    const TerminalRun r = run_on_terminal(dir, DBLIST_PATH, c.args, c.locale);
    EXPECT_EQ(r.status, 0) << what;
    std::string want = line(1, c.name1, 6, words1) + rest;
    EXPECT_EQ(r.screen, want) << what;
  }
}

TEST(Terminal, PurgeEndsItsMessageLine) {
  const std::string message(testing_support::kPurgeMessage);
  ScratchDir dir;
  dir.write("sp.dat", header() + deleted("Old Pal") + live("Negroni"));
  const TerminalRun done = run_on_terminal(dir, DBPURGE_PATH, {}, "C");
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.screen, message + "\r\n");
  EXPECT_EQ(dir.read("sp.dat"),
            header() + live("Negroni") + std::string(512, ' '));
  const TerminalRun dry = run_on_terminal(dir, DBPURGE_PATH, {"-n"}, "C");
  EXPECT_EQ(dry.screen, "\r\n0 of 2 records would be removed\r\n");
  const TerminalRun failed =
      run_on_terminal(dir, DBPURGE_PATH, {"nope.dat"}, "C");
  EXPECT_EQ(failed.status, 255);
  EXPECT_EQ(failed.screen, message +
                               "\r\ndbpurge: nope.dat: No such file or "
                               "directory\n");
  // A dry run has no message: nothing to end before the diagnostic.
  const TerminalRun dry_failed =
      run_on_terminal(dir, DBPURGE_PATH, {"-n", "nope.dat"}, "C");
  EXPECT_EQ(dry_failed.status, 255);
  EXPECT_EQ(dry_failed.screen,
            "dbpurge: nope.dat: No such file or directory\n");
}

}  // namespace
