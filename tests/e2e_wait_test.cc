// A program that finds sp.dat locked by another says so once on standard
// error, waits, and once the lock is let go does all it would have done.
// Standard output into a file here, on every platform; into a pipe and
// onto a terminal in e2e_terminal_test.cc.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
using testing_support::RunResult;
using testing_support::ScratchDir;

// The host's line end, as diagnostics end in it.
#ifdef _WIN32
constexpr const char* kEol = "\r\n";
#else
constexpr const char* kEol = "\n";
#endif

// Polls the program's standard error (captured in `dir`) until it holds
// `text` ended as a line; false if it has not within a minute (wine
// starts slowly).
bool said(const ScratchDir& dir, const std::string& text) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (dir.read(".stderr").find(text + kEol) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(LockWait, SaysSoOnceThenDoesItsWork) {
  const std::string bytes = header() + deleted("Old Pal") + live("Negroni") +
                            deleted("Stray\rCR") + live("Daiquiri");
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status = 0;
  };
  const Case cases[] = {
      {"dblist", DBLIST_PATH, {"--format=text"}},
      {"dbpurge", DBPURGE_PATH, {"-v"}},
      {"dbpurge", DBPURGE_PATH, {"--dry-run"}},
      {"dbcheck", DBCHECK_PATH, {"--format=text"}, 1},  // the stray CR
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " " + c.args[0];
    const std::string waiting =
        std::string(c.name) +
        ": sp.dat: waiting for another dbpurge or dblist to finish";
    // What the run gives when nothing is in its way: no word of waiting.
    ScratchDir alone;
    alone.write("sp.dat", bytes);
    const RunResult want = alone.run(c.program, c.args);
    ASSERT_EQ(want.status, c.status) << what;
    ASSERT_EQ(want.err, "") << what;

    ScratchDir dir;
    dir.write("sp.dat", bytes);
    std::unique_ptr<os::File> holder;
    ASSERT_TRUE(os::system_file_system()
                    .open(dir.file("sp.dat"), os::OpenMode::kRead, &holder)
                    .ok());
    ASSERT_TRUE(holder->lock(os::LockKind::kExclusive, {}).ok());
    std::atomic<bool> done{false};
    RunResult r;
    std::thread runner([&] {
      r = dir.run(c.program, c.args);
      done = true;
    });
    const bool announced = said(dir, waiting);
    // Time enough to finish, had it not waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool waited = !done;
    EXPECT_EQ(dir.read("sp.dat"), bytes) << what;
    (void)holder->close();
    runner.join();
    EXPECT_TRUE(announced) << what;
    EXPECT_TRUE(waited) << what;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err, waiting + "\n") << what;
    EXPECT_EQ(r.out, want.out) << what;
    EXPECT_EQ(dir.read("sp.dat"), alone.read("sp.dat")) << what;
  }
}

}  // namespace
