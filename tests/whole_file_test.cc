// A file written whole under a temporary name, then renamed into place:
// every failure leaves the place as it was and no temporary behind.
#include "dbfile/whole_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mem_file.h"

namespace {

using testing_support::FailMode;
using testing_support::MemFs;

// Writes "new" whole over dir/out.txt, which holds "old".
io::Status replace(MemFs& fs) {
  std::unique_ptr<dbfile::WholeFile> whole;
  io::Status st = dbfile::WholeFile::begin(fs, "dir/out.txt", &whole);
  if (!st.ok()) return st;
  st = whole->file().write_at(0, "new", 3);
  if (!st.ok()) return st;  // the destructor removes the temporary
  return whole->commit();
}

TEST(WholeFile, PutInPlaceOnlyWhole) {
  MemFs clean;
  clean.put("dir/out.txt", "old");
  ASSERT_TRUE(replace(clean).ok());
  EXPECT_EQ(clean.data("dir/out.txt"), "new");
  EXPECT_EQ(clean.names(), std::vector<std::string>{"dir/out.txt"});

  // Each operation failed in turn: the old file or the new, and nothing
  // else in the directory. Only the last flush (of the directory) fails
  // after the new file is in place.
  for (std::uint64_t n = 1;; ++n) {
    MemFs fs;
    fs.put("dir/out.txt", "old");
    fs.plan().fail_at(n, FailMode::kOnce);
    const io::Status st = replace(fs);
    if (!fs.plan().failed()) break;
    EXPECT_FALSE(st.ok()) << n;
    EXPECT_EQ(fs.names(), std::vector<std::string>{"dir/out.txt"}) << n;
    const std::string now = fs.data("dir/out.txt");
    EXPECT_TRUE(now == "old" || now == "new") << n;
  }
}

TEST(WholeFile, TemporaryNamesFitAndAreKnownAgain) {
  const std::string t = dbfile::temporary_name("out.txt", 0xabcU, 255);
  EXPECT_EQ(t, ".out.txt.0000000000000abc.tmp");
  EXPECT_TRUE(dbfile::is_temporary_of(t, "out.txt", 255));
  const std::string long_name(250, 'x');
  const std::string tl = dbfile::temporary_name(long_name, 7, 255);
  EXPECT_EQ(tl.size(), 255u);
  EXPECT_TRUE(dbfile::is_temporary_of(tl, long_name, 255));
  for (const char* other :
       {"out.txt", ".out.txt.tmp", ".out.txt.0000000000000abg.tmp",
        ".out.txt.0000000000000abc.tmpx", ".out.txtx.0000000000000abc.tmp"}) {
    EXPECT_FALSE(dbfile::is_temporary_of(other, "out.txt", 255)) << other;
  }
}

TEST(WholeFile, LeftoversOfOursAloneAreRemoved) {
  MemFs fs;
  fs.put("dir/out.txt", "old");
  fs.put("dir/" + dbfile::temporary_name("out.txt", 1, 255), "torn");
  fs.put("dir/.out.txt.keep", "the user's");
  fs.put("dir/" + dbfile::temporary_name("other.txt", 1, 255), "another's");
  ASSERT_TRUE(dbfile::remove_leftover_temporaries(fs, "dir/out.txt").ok());
  EXPECT_EQ(fs.names().size(), 3u);
  EXPECT_FALSE(fs.exists("dir/" + dbfile::temporary_name("out.txt", 1, 255)));
}

}  // namespace
