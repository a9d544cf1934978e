// dblist on a sp.dat it cannot read: one line on stderr, no listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

TEST(DblistProgram, FileThatCannotBeRead) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    void (*make)(const ScratchDir&);
    const char* reason;
  };
  const Case cases[] = {
      {"a directory",
       [](const ScratchDir& d) { ::mkdir(d.file("sp.dat").c_str(), 0755); },
       "Is a directory"},
      {"no read permission",
       [](const ScratchDir& d) {
         d.write("sp.dat", header() + live("a"));
         ::chmod(d.file("sp.dat").c_str(), 0200);
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    if (root && std::string(c.reason) == "Permission denied")
      continue;  // root reads anything
    ScratchDir dir;
    c.make(dir);
    const auto r = dir.run(DBLIST_PATH);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, std::string("dblist: sp.dat: ") + c.reason + "\n")
        << c.what;
  }
}

}  // namespace
