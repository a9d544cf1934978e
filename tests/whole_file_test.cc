// A file written whole beside its place, then renamed into place: every
// failure leaves the place as it was and no temporary behind; a file
// with no name has none until it is flushed; leftovers are removed
// unless a live run holds them.
#include "os/whole_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crash_states.h"
#include "tests/mem_file.h"

namespace {

using testing_support::FailMode;
using testing_support::MemFs;

// Writes "new" whole over dir/out.txt, which holds "old".
io::Status replace(MemFs& fs) {
  std::unique_ptr<os::WholeFile> whole;
  io::Status st = os::WholeFile::begin(fs, "dir/out.txt", &whole);
  if (!st.ok()) return st;
  st = whole->file().write_at(0, "new", 3);
  if (!st.ok()) return st;  // the destructor removes the temporary
  return whole->commit();
}

// With files that have no name and without (named from the start).
class WholeFileBoth : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { unnamed_ = GetParam(); }
  void made(MemFs& fs) const {
    fs.shared().unnamed_files = unnamed_;
    fs.put("dir/out.txt", "old");
  }
  bool unnamed_ = true;
};
INSTANTIATE_TEST_SUITE_P(Unnamed, WholeFileBoth, testing::Bool());

TEST_P(WholeFileBoth, PutInPlaceOnlyWhole) {
  MemFs clean;
  made(clean);
  ASSERT_TRUE(replace(clean).ok());
  EXPECT_EQ(clean.data("dir/out.txt"), "new");
  EXPECT_EQ(clean.names(), std::vector<std::string>{"dir/out.txt"});

  // Each operation failed in turn: the old file or the new, and nothing
  // else in the directory. Only the last flush (of the directory) fails
  // after the new file is in place.
  for (std::uint64_t n = 1;; ++n) {
    MemFs fs;
    made(fs);
    fs.plan().fail_at(n, FailMode::kOnce);
    const io::Status st = replace(fs);
    if (!fs.plan().failed()) break;
    EXPECT_FALSE(st.ok()) << n;
    EXPECT_EQ(fs.names(), std::vector<std::string>{"dir/out.txt"}) << n;
    const std::string now = fs.data("dir/out.txt");
    EXPECT_TRUE(now == "old" || now == "new") << n;
  }
}

// While it is written, a file with no name shows nowhere; a named
// temporary does. A cut at any point (a kill, or a power cut with what
// was not flushed lost or torn) leaves the old file or the new one whole
// at the place; with no name, nothing else but a temporary that holds
// the new file whole (named only once flushed).
TEST_P(WholeFileBoth, CutAnywhereLeavesOldOrNew) {
  MemFs fs;
  made(fs);
  const std::string bytes(1500, 'n');  // more than one 512-byte piece
  fs.start_log();
  std::unique_ptr<os::WholeFile> whole;
  ASSERT_TRUE(os::WholeFile::begin(fs, "dir/out.txt", &whole).ok());
  ASSERT_TRUE(whole->file().write_at(0, bytes.data(), bytes.size()).ok());
  EXPECT_EQ(fs.names().size(), unnamed_ ? 1u : 2u);
  EXPECT_EQ(whole->temporary().empty(), unnamed_);
  ASSERT_TRUE(whole->commit().ok());
  const crash::States states(fs.start(), fs.log());
  std::mt19937_64 rng(7);
  for (std::size_t done = 0; done < states.points(); ++done) {
    for (const crash::Disk& disk : states.at(done, rng, 8)) {
      for (const auto& [name, node] : disk) {
        if (name == "dir/out.txt") {
          EXPECT_TRUE(node.data == "old" || node.data == bytes) << done;
        } else if (unnamed_) {
          EXPECT_EQ(node.data, bytes) << done << " " << name;
        }
      }
    }
  }
}

// A temporary a live run holds is left to it; one nobody holds goes.
TEST_P(WholeFileBoth, LiveTemporaryKeptByTheSweep) {
  MemFs fs;
  made(fs);
  const std::string stale = "dir/" + os::temporary_name("out.txt", 9, 255);
  fs.put(stale, "left by a killed run");
  std::unique_ptr<os::WholeFile> whole;
  ASSERT_TRUE(os::WholeFile::begin(fs, "dir/out.txt", &whole).ok());
  ASSERT_TRUE(whole->file().write_at(0, "new", 3).ok());
  ASSERT_TRUE(os::remove_leftover_temporaries(fs, "dir/out.txt").ok());
  EXPECT_FALSE(fs.exists(stale));
  EXPECT_EQ(fs.names().size(), unnamed_ ? 1u : 2u);
  ASSERT_TRUE(whole->commit().ok());
  EXPECT_EQ(fs.data("dir/out.txt"), "new");
  EXPECT_EQ(fs.names(), std::vector<std::string>{"dir/out.txt"});
}

TEST(WholeFile, TemporaryNamesFitAndAreKnownAgain) {
  const std::string t = os::temporary_name("out.txt", 0xabcU, 255);
  EXPECT_EQ(t, ".out.txt.0000000000000abc.tmp");
  EXPECT_TRUE(os::is_temporary_of(t, "out.txt", 255));
  const std::string long_name(250, 'x');
  const std::string tl = os::temporary_name(long_name, 7, 255);
  EXPECT_EQ(tl.size(), 255u);
  EXPECT_TRUE(os::is_temporary_of(tl, long_name, 255));
  for (const char* other :
       {"out.txt", ".out.txt.tmp", ".out.txt.0000000000000abg.tmp",
        ".out.txt.0000000000000abc.tmpx", ".out.txtx.0000000000000abc.tmp"}) {
    EXPECT_FALSE(os::is_temporary_of(other, "out.txt", 255)) << other;
  }
}

TEST(WholeFile, LeftoversOfOursAloneAreRemoved) {
  MemFs fs;
  fs.put("dir/out.txt", "old");
  fs.put("dir/" + os::temporary_name("out.txt", 1, 255), "torn");
  fs.put("dir/.out.txt.keep", "the user's");
  fs.put("dir/" + os::temporary_name("other.txt", 1, 255), "another's");
  ASSERT_TRUE(os::remove_leftover_temporaries(fs, "dir/out.txt").ok());
  EXPECT_EQ(fs.names().size(), 3u);
  EXPECT_FALSE(fs.exists("dir/" + os::temporary_name("out.txt", 1, 255)));
}

}  // namespace
