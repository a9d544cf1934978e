// The programs' progress on a terminal (a pseudo-terminal in raw mode, so
// that what they write arrives byte for byte) and into pipes. A lock held
// by the test makes each run last more than a second before its work
// begins, so that the meter shows at the first record; the file is small
// and the work short. What a terminal shows at the end is worked out from
// the bytes as a terminal would show them, and must be what the same run
// with --no-progress leaves: the progress line drawn, and erased.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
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

// Where standard output and standard error go: both on the terminal, or
// one of them into a pipe of its own.
enum class Wiring { kTerminal, kErrorPiped, kOutputPiped };

struct Attached {
  int status = -1;
  std::string terminal;  // the bytes the terminal got
  std::string piped;     // and the pipe
};

// Called every 50 ms or so while the program runs, and after each read,
// with what the terminal got so far and the program's process id.
using Watch = std::function<void(const std::string& terminal, pid_t pid)>;

// Runs `program` in `dir`, wired so.
Attached run_wired(const ScratchDir& dir, const std::string& program,
                   const std::vector<std::string>& args, Wiring wiring,
                   const Watch& watch) {
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Runs start from several threads: no other child may keep this one's
  // descriptors (its terminal would never close).
  static std::mutex forking;
  std::unique_lock<std::mutex> one_at_a_time(forking);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (wiring != Wiring::kTerminal) {
      ::dup2(ends[1],
             wiring == Wiring::kErrorPiped ? STDERR_FILENO : STDOUT_FILENO);
    }
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  (void)::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  one_at_a_time.unlock();
  ::close(ends[1]);
  Attached r;
  pollfd fds[2] = {{terminal, POLLIN, 0}, {ends[0], POLLIN, 0}};
  std::string* into[2] = {&r.terminal, &r.piped};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    watch(r.terminal, pid);
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // The end of the pipe, or EIO once the terminal is closed.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

// Runs `program` in `dir` while the test holds the file's lock for 1.2 s.
Attached run_locked(const ScratchDir& dir, const std::string& program,
                    const std::vector<std::string>& args, Wiring wiring) {
  std::unique_ptr<os::File> holder;
  if (!os::system_file_system()
           .open(dir.file("sp.dat"), os::OpenMode::kRead, &holder)
           .ok() ||
      !holder->lock(os::LockKind::kExclusive, {}).ok()) {
    return {};
  }
  const auto release =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  return run_wired(dir, program, args, wiring, [&](const std::string&, pid_t) {
    if (holder && std::chrono::steady_clock::now() >= release) {
      (void)holder->close();
      holder.reset();
    }
  });
}

// What a terminal shows of `bytes`, its lines' trailing blanks dropped,
// and where the cursor stands ("|" for it on its line): a CR goes back to
// the start of the line, a LF down to the start of the next (as a
// terminal's output processing has it), anything else is a character.
std::string shown(const std::string& bytes) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t col = 0;
  for (const char c : bytes) {
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      col = 0;
      if (++row == rows.size()) rows.emplace_back();
    } else {
      std::string& line = rows[row];
      if (line.size() <= col) line.resize(col + 1, ' ');
      line[col++] = c;
    }
  }
  rows[row].insert(std::min(col, rows[row].size()), "|");
  std::string s;
  for (std::string& line : rows) {
    line.erase(line.find_last_not_of(' ') + 1);
    s += line + "\n";
  }
  return s;
}

enum class Shows { kInPlace, kLines, kNothing };

struct Case {
  std::string program;
  std::vector<std::string> args;
  Wiring wiring;
  Shows shows;
};

TEST(TerminalProgress, OnTheTerminalErasedAndIntoAPipeOnlyWhenAsked) {
  // A few records, one deleted, one short (a finding for dbcheck to show
  // while the progress stands); a directory where --backup would copy the
  // file, so that the purge fails after its first pass.
  const std::string bytes = header() + live("Gimlet") + "Short\r\n" +
                            deleted("Negroni") + live("Sazerac") +
                            live("Zombie");
  const std::string purge = DBPURGE_PATH;
  const std::string check = DBCHECK_PATH;
  const std::string list = DBLIST_PATH;
  using enum Wiring;
  using enum Shows;
  const Case cases[] = {
      {purge, {}, kTerminal, kInPlace},
      {purge, {}, kOutputPiped, kInPlace},
      {purge, {"-v"}, kTerminal, kInPlace},        // its last line after it
      {purge, {"--backup"}, kTerminal, kInPlace},  // failing after a pass
      {purge, {"--progress", "--no-progress"}, kTerminal, kNothing},
      {purge, {"--no-progress", "--progress"}, kTerminal, kInPlace},
      {purge, {"-q"}, kTerminal, kNothing},
      {purge, {"-q", "--progress"}, kTerminal, kInPlace},
      {purge, {}, kErrorPiped, kNothing},
      {purge, {"--progress"}, kErrorPiped, kLines},
      {check, {}, kTerminal, kInPlace},  // a finding while it stands
      {check, {}, kErrorPiped, kNothing},
      {list, {"--format=csv", "--output=out.csv"}, kTerminal, kInPlace},
      {list, {"--slots=2-", "--output=out.txt"}, kTerminal, kInPlace},
      {check, {"--slots=3-4"}, kTerminal, kInPlace},
      {list, {"--progress"}, kTerminal, kNothing},
      {list, {}, kOutputPiped, kNothing},
      {list, {"--progress"}, kOutputPiped, kInPlace},
  };
  struct Pair {
    std::unique_ptr<ScratchDir> dirs[2];
    std::future<Attached> runs[2];  // as asked, and with --no-progress last
  };
  // Each run waits out the lock: all at once.
  std::vector<Pair> pairs(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    for (int twin = 0; twin < 2; ++twin) {
      auto& dir = pairs[i].dirs[twin];
      dir = std::make_unique<ScratchDir>();
      dir->write("sp.dat", bytes);
      dir->make_dirs("sp.dat.bak");
      std::vector<std::string> args = c.args;
      if (twin == 1) args.push_back("--no-progress");
      pairs[i].runs[twin] =
          std::async(std::launch::async, run_locked, std::cref(*dir), c.program,
                     args, c.wiring);
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Attached r = pairs[i].runs[0].get();
    const Attached plain = pairs[i].runs[1].get();
    const std::string prog = c.program.substr(c.program.find_last_of('/') + 1);
    std::string name = prog;
    for (const std::string& arg : c.args) name += " " + arg;
    name += c.wiring == Wiring::kTerminal     ? ", on the terminal"
            : c.wiring == Wiring::kErrorPiped ? ", standard error piped"
                                              : ", standard output piped";
    EXPECT_EQ(r.status, plain.status) << name;
    EXPECT_NE(r.status, -1) << name;
    // Drawn where asked, at the start of a line; never onto the output.
    const std::string& err =
        c.wiring == Wiring::kErrorPiped ? r.piped : r.terminal;
    const std::string& out =
        c.wiring == Wiring::kOutputPiped ? r.piped : r.terminal;
    const bool in_place = err.find("\r" + prog + ": ") != std::string::npos;
    const std::regex line("(^|\n)" + prog + ": sp\\.dat: [0-9]+%[^\n\r]*\n");
    const bool lines = std::regex_search(err, line);
    EXPECT_EQ(in_place, c.shows == Shows::kInPlace) << name << "\n" << err;
    EXPECT_EQ(lines, c.shows == Shows::kLines) << name << "\n" << err;
    if (&out != &err) {
      EXPECT_EQ(out.find(prog + ": "), std::string::npos) << name;
    }
    // Erased: the terminal ends as it would have without it, the
    // diagnostics and the purge's message each on a line of their own.
    EXPECT_EQ(shown(r.terminal), shown(plain.terminal)) << name;
    if (c.shows != Shows::kLines) {
      EXPECT_EQ(r.piped, plain.piped) << name;
    }
  }
}

}  // namespace

namespace {

// Without a wait for the lock, and so without its note, nothing has ended
// the purge's message's line when the progress first shows: the line is
// ended then, and the progress shown below it. The purge is stopped as
// soon as its message shows, for more than the meter's second, and then
// let go on; the file is large enough to be far from done by then.
TEST(TerminalProgress, BelowThePurgesMessage) {
  std::string bytes = header();
  for (int i = 0; i < 100000; ++i) {
    bytes += i % 10 == 0 ? deleted("Old " + std::to_string(i))
                         : live("Drink " + std::to_string(i));
  }
  ScratchDir dir;
  dir.write("sp.dat", bytes);
  bool stopped = false;
  const Attached r =
      run_wired(dir, DBPURGE_PATH, {}, Wiring::kTerminal,
                [&](const std::string& terminal, pid_t pid) {
                  if (stopped || terminal.empty()) return;
                  stopped = true;
                  ::kill(pid, SIGSTOP);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                  ::kill(pid, SIGCONT);
                });
  EXPECT_EQ(r.status, 0);
  const std::string message(testing_support::kPurgeMessage);
  EXPECT_EQ(r.terminal.rfind(message + "\r\n\rdbpurge: ", 0), 0u)
      << testing::PrintToString(r.terminal);
  EXPECT_EQ(shown(r.terminal), message + "\n|\n");
}

}  // namespace
