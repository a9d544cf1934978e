// Each program under an address-space limit (ulimit -v) that leaves it
// room to start but not to do its work: the allocation that fails ends it
// in one line and status 255, as any other failure does, never in an abort
// and a core; dbpurge's file is then purged exactly by the next run. POSIX
// only; not for the sanitizers' builds, whose programs reserve terabytes
// of address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

#if defined(__SANITIZE_ADDRESS__)
#define DB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DB_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::RunResult;
using testing_support::ScratchDir;

#if !defined(DB_ADDRESS_SANITIZER)
// Runs `program` with `args` in `dir` with at most `kib` KiB of address
// space, set by the shell that then becomes the program.
RunResult run_limited(const ScratchDir& dir, std::uint64_t kib,
                      const std::string& program,
                      const std::vector<std::string>& args) {
  std::vector<std::string> sh = {
      "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
      program};
  sh.insert(sh.end(), args.begin(), args.end());
  return dir.run("/bin/sh", sh);
}

// The smallest limit, to 64 KiB, under which `program --version` runs:
// all that its start-up needs.
std::uint64_t start_up_kib(const ScratchDir& dir, const std::string& program) {
  std::uint64_t fails = 256;      // far too little for any program
  std::uint64_t runs = 1u << 20;  // 1 GiB
  if (run_limited(dir, runs, program, {"--version"}).status != 0) return 0;
  while (runs - fails > 64) {
    const std::uint64_t mid = fails + (runs - fails) / 2;
    (run_limited(dir, mid, program, {"--version"}).status == 0 ? runs : fails) =
        mid;
  }
  return runs;
}

// The names in `dir`.
std::vector<std::string> names(const ScratchDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Past start-up, less than a block of the file (256 KiB) more.
constexpr std::uint64_t kMarginKib = 128;
#endif

TEST(OutOfMemory, EachProgramSaysSoInOneLineAndFails) {
#if defined(DB_ADDRESS_SANITIZER)
  GTEST_SKIP() << "a sanitizer's build reserves more than any limit";
#else
  const std::string db = header() + live("Kept") + deleted("Gone") +
                         live("Also kept", Form::kCrLf);
  const std::string purged = header() + live("Kept") +
                             live("Also kept", Form::kCrLf) +
                             std::string(512, ' ');
  struct Case {
    const char* prog;
    std::string path;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"dblist", DBLIST_PATH, {}},
      {"dblist", DBLIST_PATH, {"--format=csv", "--output=out.csv"}},
      {"dbcheck", DBCHECK_PATH, {}},
      {"dbpurge", DBPURGE_PATH, {"--quiet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.args.empty() ? "" : " " + c.args[0]));
    ScratchDir dir;
    dir.write("sp.dat", db);
    const std::uint64_t start = start_up_kib(dir, c.path);
    ASSERT_GT(start, 0u) << "does not start under 1 GiB";
    const RunResult r = run_limited(dir, start + kMarginKib, c.path, c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, std::string(c.prog) + ": out of memory\n");
    EXPECT_EQ(r.out, "");
    // What a failed purge left, the next one finishes; the others only
    // read, and leave no output nor its temporary.
    if (std::string(c.prog) == "dbpurge") {
      const RunResult again = dir.run(c.path, c.args);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(dir.read("sp.dat"), purged);
    } else {
      EXPECT_EQ(dir.read("sp.dat"), db);
    }
    EXPECT_EQ(names(dir), std::vector<std::string>{"sp.dat"});
  }
#endif
}

}  // namespace
