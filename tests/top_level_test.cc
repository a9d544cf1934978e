// The programs' top level: whatever escapes the work ends it in one line
// on standard error and the failure status.
#include "cli/top_level.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Standard error without the host's CRs: Windows ends its lines in CR LF.
std::string captured_stderr() {
  std::string s = testing::internal::GetCapturedStderr();
  std::string out;
  for (const char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

TEST(TopLevel, WhatEscapesTheWorkIsOneLineAndTheFailureStatus) {
  struct Case {
    int (*work)(int, char**);
    int status;
    const char* err;
  };
  const Case cases[] = {
      {[](int argc, char**) { return argc + 2; }, 3, ""},
      {[](int, char**) -> int { throw std::bad_alloc(); }, 255,
       "prog: out of memory\n"},
      // Kept to one line whatever the exception says.
      {[](int, char**) -> int {
         throw std::logic_error("internal error: two\nlines");
       },
       255, "prog: internal error: two lines\n"},
      {[](int, char**) -> int { throw 7; }, 255,
       "prog: internal error: an unknown exception\n"},
  };
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    testing::internal::CaptureStderr();
    const int status = cli::run_program("prog", c.work, 1, argv);
    EXPECT_EQ(captured_stderr(), c.err);
    EXPECT_EQ(status, c.status);
  }
}

#ifndef _WIN32
// One that escapes another thread, which no try in the work can catch.
TEST(TopLevelDeathTest, WhatEscapesAThreadEndsTheProgramSo) {
  // Valgrind counts what the ended thread held as lost, and ends the
  // program with a status of its own.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
    GTEST_SKIP() << "under Valgrind";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  EXPECT_EXIT(cli::run_program(
                  "prog",
                  [](int, char**) {
                    std::thread([] { throw std::bad_alloc(); }).join();
                    return 0;
                  },
                  1, argv),
              testing::ExitedWithCode(255), "^prog: out of memory\n$");
}
#endif

}  // namespace
