// dblist on a sp.dat it may not read: one line on stderr, no listing.
// (A directory named sp.dat is among the listing's failures.)
#include <gtest/gtest.h>

#ifndef _WIN32  // Windows has no file that its owner may write but not read
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

TEST(DblistProgram, FileThatMayNotBeRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  ScratchDir dir;
  dir.write("sp.dat", header() + live("a"));
  ::chmod(dir.file("sp.dat").c_str(), 0200);
  const auto r = dir.run(DBLIST_PATH);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dblist: sp.dat: Permission denied\n");
}

}  // namespace
#endif
