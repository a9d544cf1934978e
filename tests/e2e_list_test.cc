// dblist as a user runs it: the built binary in a directory of its own.
#include <gtest/gtest.h>

#include <string>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::header;
using testing_support::ScratchDir;
using testing_support::slot;

TEST(DblistProgram, ListsEverySlot) {
  ScratchDir dir;
  dir.write("sp.dat", header() + slot("Martini", 'y', 'y', 'n') + std::string(512, ' '));
  const auto r = dir.run(DBLIST_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "\r\n  1,Martini                       ,favourite,system,live   "
            "\r\n  2,                              ,         ,spare ,       ");
}

TEST(DblistProgram, MissingFile) {
  ScratchDir dir;
  const auto r = dir.run(DBLIST_PATH);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dblist: sp.dat: No such file or directory\n");
  EXPECT_FALSE(dir.exists("sp.dat"));
}

}  // namespace
