// Both programs with a terminal on standard output (a pseudo-terminal in
// raw mode, so that what they write arrives byte for byte): names as text,
// and the purge's message ended before the prompt or a diagnostic. Also
// the word of a wait for the lock, there and into a pipe.
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/file.h"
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

enum class Output { kTerminal, kPipe };

// Called every 100 ms or so while the program runs, and after each read,
// with what came so far and the program's process id.
using Watch = std::function<void(const std::string& screen, pid_t pid)>;

// Runs `program` in `dir` in the locale `lc_all`, its standard output and
// standard error on a new terminal or on one pipe.
TerminalRun run_attached(const ScratchDir& dir, const std::string& program,
                         const std::vector<std::string>& args,
                         const std::string& lc_all, Output output,
                         const Watch& watch = {}) {
  int reader = -1;
  pid_t pid = -1;
  if (output == Output::kTerminal) {
    termios raw{};
    ::cfmakeraw(&raw);
    pid = ::forkpty(&reader, nullptr, &raw, nullptr);
  } else {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    pid = ::fork();
    if (pid == 0) {
      ::dup2(ends[1], STDOUT_FILENO);
      ::dup2(ends[1], STDERR_FILENO);
      ::close(ends[0]);
    }
    ::close(ends[1]);
    reader = ends[0];
    if (pid < 0) ::close(reader);
  }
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
    pollfd ready = {reader, POLLIN, 0};
    if (::poll(&ready, 1, 100) == 0) {
      if (watch) watch(r.screen, pid);
      continue;
    }
    const ssize_t n = ::read(reader, buf, sizeof buf);
    if (n > 0) {
      r.screen.append(buf, static_cast<std::size_t>(n));
      if (watch) watch(r.screen, pid);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // the end of the pipe, or EIO once the terminal is closed
    }
  }
  ::close(reader);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

TerminalRun run_on_terminal(const ScratchDir& dir, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& lc_all) {
  return run_attached(dir, program, args, lc_all, Output::kTerminal);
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
                          "Short\r\n" + live("Plain") + "Cut");
  const std::string words1 = "favourite,user  ,live   ";
  const std::string words2 = "         ,system,deleted";
  const std::string words3 = "         ,?     ,?      ";
  const std::string words4 = "         ,user  ,live   ";
  // A short record's line end is one of its name's characters; the last
  // record, cut short by the end of the file, has none to show.
  const std::string rest =
      line(2, "Bad?]0;x?Name", 13, words2) + line(3, "Short?", 6, words3) +
      line(4, "Plain", 5, words4) + line(5, "Cut", 3, words3);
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

TEST(Terminal, NamesInTheTerminalsOwnCharacterSet) {
  // A terminal in ISO-8859-1, from a locale made here (LOCPATH): names
  // reach it in its own bytes, '?' for each character it lacks.
  ScratchDir locales;
  const std::string made = "localedef -i en_US -f ISO-8859-1 '" +
                           locales.path() +
                           "/en_US.ISO-8859-1' >/dev/null 2>&1";
  // localedef's status is 1 for a mere warning: the locale is looked for.
  const int status = std::system(made.c_str());
  if (!locales.exists("en_US.ISO-8859-1/LC_CTYPE")) {
    GTEST_SKIP() << "localedef cannot make en_US.ISO-8859-1 (status " << status
                 << "; is the locales package installed?)";
  }
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  const std::string locale = "en_US.ISO-8859-1";

  ScratchDir dir;
  // Code page 437: 0xA4 n with tilde, 0x9B a cent sign, 0xDA a box's
  // corner (not in ISO-8859-1); latin1: the currency sign, a control
  // character (CSI), U with acute.
  dir.write("sp.dat", header() + live("A\xa4o Nuevo \x9b\xda") +
                          deleted("Caf\xc3\xa9 \xe2\x82\xac"));
  const std::string words1 = "         ,user  ,live   ";
  const std::string words2 = "         ,user  ,deleted";
  struct Case {
    std::vector<std::string> args;
    std::string shown;
  };
  // In code page 437 the second name is a box's side, a reversed not
  // sign, a gamma (none of them in ISO-8859-1), e acute and a quarter.
  const std::string cafe_cp437 = line(2, "Caf?? ?\xe9\xbc", 9, words2);
  const Case cases[] = {
      {{}, line(1, "A\xf1o Nuevo \xa2?", 12, words1) + cafe_cp437},
      {{"--encoding=latin1"},
       line(1, "A\xa4o Nuevo ?\xda", 12, words1) +
           line(2, "Caf\xc3\xa9 \xe2?\xac", 9, words2)},
      // One '?' for the euro sign's three bytes.
      {{"--encoding=utf-8"},
       line(1, "A?o Nuevo ??", 12, words1) + line(2, "Caf\xe9 ?", 9, words2)},
  };
  for (const Case& c : cases) {
    const std::string what = c.args.empty() ? "cp437" : c.args[0];
    const TerminalRun r = run_on_terminal(dir, DBLIST_PATH, c.args, locale);
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.screen, c.shown) << what;
  }
  // The dry run shows its records as the listing does.
  const TerminalRun dry = run_on_terminal(dir, DBPURGE_PATH, {"-n"}, locale);
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.screen, cafe_cp437 + "\r\n1 of 2 records would be removed\r\n");
  ::unsetenv("LOCPATH");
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
  // The count of -v ends its line: the terminal is given no second end.
  const TerminalRun counted = run_on_terminal(dir, DBPURGE_PATH, {"-v"}, "C");
  EXPECT_EQ(counted.status, 0);
  EXPECT_EQ(counted.screen, message + "\r\nremoved 0 of 2 records\r\n");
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

TEST(Terminal, FormatControlsShowAsQuestionMarks) {
  // In a UTF-8 name, a right-to-left override would show "Evil" + "kcab"
  // as "Evilback"; marks, embeddings and isolates reorder text as well.
  // Characters beside them in the code table are text and stay.
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"Evil\xe2\x80\xae"
       "kcab",
       "Evil?kcab"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
       "Embed",
       "????Embed"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8"
       "Isolate\xe2\x81\xa9",
       "???Isolate?"},
      {"Mark\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "Mark???"},
      // U+200D, U+202F, U+2065, U+206A, U+00E9
      {"Kept\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"
       "Caf\xc3\xa9",
       "Kept\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"
       "Caf\xc3\xa9"},
  };
  ScratchDir dir;
  std::string bytes = header();
  std::string want;
  int n = 0;
  for (const Case& c : cases) {
    bytes += live(c.name);
    want += line(++n, c.shown, c.name.size(), "         ,user  ,live   ");
  }
  dir.write("sp.dat", bytes);
  const TerminalRun r =
      run_on_terminal(dir, DBLIST_PATH, {"--encoding=utf-8"}, "C.UTF-8");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.screen, want);
}

// `bytes` converted by iconv from `from` to `to`, or "(not converted)".
std::string iconv_of(const std::string& bytes, const char* from,
                     const char* to) {
  iconv_t cd = ::iconv_open(to, from);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own error value
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  std::string in = bytes;
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = in.data();
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  const std::size_t r = ::iconv(cd, &ip, &il, &op, &ol);
  const bool flushed =
      ::iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1) || !flushed) return "(not converted)";
  out.resize(static_cast<std::size_t>(op - out.data()));
  return out;
}

TEST(Terminal, CodePagesThatHoldLettersBackKeepThem) {
  // CP1255 and CP1258 hold each letter back in case a combining mark
  // follows: every letter of the upper half that maps, in names of 30,
  // shown and converted back, is the byte it was. CP1255's marks of
  // bidirectional text (0xFD, 0xFE) show as '?'.
  struct Case {
    const char* code_page;
    std::string unmapped;
    std::string as_marks;
  };
  const Case cases[] = {
      {"CP1255",
       "\x81\x8a\x8c\x8d\x8e\x8f\x90\x9a\x9c\x9d\x9e\x9f\xca\xd9\xda\xdb\xdc"
       "\xdd\xde\xdf\xfb\xfc\xff",
       "\xfd\xfe"},
      {"CP1258", "\x81\x8a\x8d\x8e\x8f\x90\x9a\x9d\x9e", ""},
  };
  for (const Case& c : cases) {
    std::string letters;
    for (int b = 0x80; b <= 0xFF; ++b) {
      if (c.unmapped.find(static_cast<char>(b)) == std::string::npos)
        letters += static_cast<char>(b);
    }
    std::string bytes = header();
    for (std::size_t at = 0; at < letters.size(); at += 30) {
      bytes += live(letters.substr(at, 30));
    }
    ScratchDir dir;
    dir.write("sp.dat", bytes);
    const TerminalRun r =
        run_on_terminal(dir, DBLIST_PATH,
                        {std::string("--encoding=") + c.code_page}, "C.UTF-8");
    EXPECT_EQ(r.status, 0) << c.code_page;
    // Each line: "\r\n", the slot number to 3 places, ',', the name, and
    // the flags' words.
    const std::string words = ",         ,user  ,live   ";
    std::string names;
    for (std::size_t at = 0; at < r.screen.size();) {
      const std::size_t next = r.screen.find("\r\n", at + 2);
      const std::size_t end =
          next == std::string::npos ? r.screen.size() : next;
      const std::size_t from = at + 6;  // "\r\n", "  1", ","
      if (end >= from + words.size())
        names += r.screen.substr(from, end - from - words.size());
      at = end;
    }
    std::string want = letters;
    for (char& ch : want) {
      if (c.as_marks.find(ch) != std::string::npos) ch = '?';
    }
    // The padding of the last, short name.
    want.append(30 - letters.size() % 30, ' ');
    EXPECT_EQ(iconv_of(names, "UTF-8", c.code_page), want) << c.code_page;
  }
}

TEST(Terminal, WaitingForTheLockIsSaidOnce) {
  // Onto a terminal and into a pipe, standard error beside standard
  // output: the line comes once, at the start of a line on a terminal,
  // and the rest is what the run gives when no one is in its way.
  const std::string bytes = header() + deleted("Old Pal") + live("Negroni");
  struct Program {
    const char* name;
    const char* path;
  };
  const Program programs[] = {{"dblist", DBLIST_PATH},
                              {"dbpurge", DBPURGE_PATH}};
  for (const Output output : {Output::kTerminal, Output::kPipe}) {
    for (const Program& p : programs) {
      const std::string what =
          std::string(p.name) +
          (output == Output::kPipe ? " pipe" : " terminal");
      const std::string waiting =
          std::string(p.name) +
          ": sp.dat: waiting for another dbpurge or dblist to finish\n";
      ScratchDir alone;
      alone.write("sp.dat", bytes);
      const TerminalRun want = run_attached(alone, p.path, {}, "C", output);
      ASSERT_EQ(want.status, 0) << what;

      ScratchDir dir;
      dir.write("sp.dat", bytes);
      std::unique_ptr<os::File> holder;
      ASSERT_TRUE(os::system_file_system()
                      .open(dir.file("sp.dat"), os::OpenMode::kRead, &holder)
                      .ok());
      ASSERT_TRUE(holder->lock(os::LockKind::kExclusive, {}).ok());
      bool announced = false;
      bool waited = false;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::minutes(1);
      // Let go of the lock once the line is seen and the program has
      // had time enough to finish, had it not waited; or at the deadline.
      const Watch let_go = [&](const std::string& screen, pid_t pid) {
        if (holder == nullptr) return;
        announced = screen.find(waiting) != std::string::npos;
        if (!announced && std::chrono::steady_clock::now() < deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        siginfo_t info{};
        waited = ::waitid(P_PID, static_cast<id_t>(pid), &info,
                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == 0;
        (void)holder->close();
        holder.reset();
      };
      const TerminalRun r = run_attached(dir, p.path, {}, "C", output, let_go);
      EXPECT_TRUE(announced) << what;
      EXPECT_TRUE(waited) << what;
      EXPECT_EQ(r.status, 0) << what;
      const std::size_t at = r.screen.find(waiting);
      ASSERT_NE(at, std::string::npos) << what << ": " << r.screen;
      std::string rest = r.screen;
      rest.erase(at, waiting.size());
      EXPECT_EQ(rest, want.screen) << what;
      if (output == Output::kTerminal) {
        EXPECT_TRUE(at == 0 || r.screen[at - 1] == '\n') << what;
      }
      EXPECT_EQ(dir.read("sp.dat"), alone.read("sp.dat")) << what;
    }
  }
}

}  // namespace
