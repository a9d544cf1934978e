// dbpurge --backup: the copy is made whole before the purge touches the
// file. Whatever fails or is cut short, the backup's name holds the old
// backup or the whole original, never a part, and the file is untouched
// until the copy is in place.
#include "purge/backup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "purge/purge.h"
#include "tests/crash_states.h"
#include "tests/model.h"
#include "tests/purge_run.h"
#include "tests/samples.h"

namespace {

using testing_support::FailMode;
using testing_support::kDb;
using testing_support::MemFs;

constexpr const char* kBackup = "sp.dat.bak";

purge::Outcome purge_with_backup(MemFs& fs) {
  auto file = fs.file(kDb);
  purge::Request request;
  request.backup_suffix = ".bak";
  return purge::purge_file(fs, *file, kDb, testing_support::small_tuning(),
                           request);
}

TEST(Backup, EachFailureLeavesTheOldBackupOrAWholeOne) {
  const std::string original = samples::stray(40, true);
  // A full disk (ENOSPC) as well as a failing one.
  for (const int code : {EIO, ENOSPC})
    for (const bool existing : {false, true}) {
      for (const FailMode mode : {FailMode::kOnce, FailMode::kFromThenOn}) {
        for (std::uint64_t n = 1;; ++n) {
          MemFs fs;
          fs.put(kDb, original);
          if (existing) fs.put(kBackup, "an older backup");
          fs.plan().fail_at(n, mode, testing_support::Op::kAny, code);
          const purge::Outcome out = purge_with_backup(fs);
          const std::string where = "operation " + std::to_string(n) +
                                    (existing ? ", over an older one" : "");
          if (!fs.plan().failed()) {
            EXPECT_TRUE(out.status.ok()) << where;
            EXPECT_TRUE(out.backed_up) << where;
            EXPECT_EQ(fs.data(kBackup), original) << where;
            break;
          }
          EXPECT_FALSE(out.status.ok()) << where;
          const std::string b = fs.data(kBackup);
          if (!out.backed_up) {
            // Refused before the copy was in place: nothing else changed.
            EXPECT_EQ(fs.data(kDb), original) << where;
            EXPECT_TRUE(existing ? b == "an older backup" || b == original
                                 : b.empty() || b == original)
                << where;
          } else {
            EXPECT_EQ(b, original) << where;
          }
          // A temporary stays only where its removal failed too; the next
          // run removes it.
          if (mode == FailMode::kOnce) {
            for (const std::string& name : fs.names()) {
              EXPECT_TRUE(name == kDb || name == kBackup ||
                          name == "sp.dat-journal")
                  << where << ": " << name << " left";
            }
          }
          fs.plan().fail_at(0, FailMode::kNever);
          ASSERT_TRUE(purge_with_backup(fs).status.ok()) << where;
          EXPECT_EQ(fs.data(kDb), model::purged(original)) << where;
          EXPECT_EQ(fs.names().size(), fs.exists(kBackup) ? 2u : 1u) << where;
        }
      }
    }
}

// Cut at every point of a purge with --backup: the backup's name holds the
// older backup or the whole original, and the next purge is exact.
TEST(Backup, EveryCutLeavesNoTornCopy) {
  const std::string original = samples::layout(30);
  MemFs fs;
  fs.put(kDb, original);
  fs.put(kBackup, "an older backup");
  fs.start_log();
  ASSERT_TRUE(purge_with_backup(fs).status.ok());
  std::mt19937_64 rng(3);
  const crash::States states(fs.start(), fs.log());
  std::size_t checked = 0;
  for (std::size_t k = 0; k < states.points(); ++k) {
    for (const crash::Disk& disk : states.at(k, rng, 2)) {
      ++checked;
      const auto b = disk.find(kBackup);
      ASSERT_NE(b, disk.end()) << "cut after " << k;
      EXPECT_TRUE(b->second.data == "an older backup" ||
                  b->second.data == original)
          << "cut after " << k << ": a torn backup";
      MemFs again;
      for (const auto& [name, node] : disk) again.put(name, node.data, node.id);
      EXPECT_TRUE(testing_support::purge_in(again).status.ok());
      EXPECT_EQ(again.data(kDb), model::purged(original)) << "cut after " << k;
    }
  }
  EXPECT_GT(checked, 100u);
}

TEST(Backup, SuffixesRefused) {
  EXPECT_EQ(purge::backup_suffix_problem(".bak"), "");
  EXPECT_EQ(purge::backup_suffix_problem("~"), "");
  EXPECT_NE(purge::backup_suffix_problem(""), "");
  EXPECT_NE(purge::backup_suffix_problem("x/y"), "");
  EXPECT_NE(purge::backup_suffix_problem(std::string(65, 'x')), "");
  EXPECT_NE(purge::backup_suffix_problem("\n"), "");
  EXPECT_NE(purge::backup_suffix_problem(".b\tak"), "");
  EXPECT_NE(purge::backup_suffix_problem("\x7f"), "");
  EXPECT_NE(purge::backup_suffix_problem(" "), "");
  EXPECT_NE(purge::backup_suffix_problem("   "), "");
  EXPECT_EQ(purge::backup_suffix_problem(" old"), "");
}

}  // namespace
