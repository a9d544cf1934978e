// Power cuts at every point of a purge, and of the purge that finishes an
// interrupted one: from each state a cut can leave, the next purge must
// give exactly the bytes of an uninterrupted purge, and leave no journal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/crash_states.h"
#include "tests/model.h"
#include "tests/purge_run.h"
#include "tests/samples.h"

namespace {

using samples::Sample;
using testing_support::kDb;
using testing_support::MemFs;

std::string check_recovery(const crash::Disk& disk, const std::string& want,
                           const purge::Tuning& tuning, MemFs* fs_out) {
  MemFs& fs = *fs_out;
  for (const auto& [name, node] : disk) fs.put(name, node.data, node.id);
  if (!fs.exists(kDb)) return "the database file is gone";
  fs.start_log();
  const purge::Outcome out = testing_support::purge_in(fs, tuning);
  if (!out.status.ok()) return "purge failed: " + out.status.reason();
  if (fs.data(kDb) != want) return "not the purged bytes";
  if (fs.names() != std::vector<std::string>{kDb}) return "a journal is left";
  return {};
}

struct Explored {
  std::size_t states = 0;
  std::size_t failures = 0;
  std::string first;
};

// Every cut during a purge of `bytes`, and some cuts during the purges
// that finish what those cuts left.
// With `lying_about`, the disk only pretends to flush that file.
Explored explore(const std::string& bytes, const purge::Tuning& tuning,
                 const std::string& lying_about = {}) {
  const bool lying_disk = !lying_about.empty();
  const std::string want = model::purged(bytes);
  MemFs fs;
  fs.put(kDb, bytes);
  fs.shared().ignore_sync_of = lying_about;
  fs.start_log();
  const purge::Outcome clean = testing_support::purge_in(fs, tuning);
  EXPECT_TRUE(clean.status.ok());
  EXPECT_EQ(fs.data(kDb), want);
  Explored e;
  auto note = [&](const std::string& err, const std::string& where) {
    ++e.states;
    if (err.empty()) return;
    if (e.failures++ == 0) e.first = where + ": " + err;
  };
  std::mt19937_64 rng(7);
  const crash::States states(fs.start(), fs.log());
  std::size_t n = 0;
  for (std::size_t k = 0; k < states.points(); ++k) {
    for (const crash::Disk& disk : states.at(k, rng, 6)) {
      MemFs again;
      const std::string where = "cut after operation " + std::to_string(k);
      note(check_recovery(disk, want, tuning, &again), where);
      // A cut while finishing: every point of that purge, a few states each.
      if (++n % 23 != 0 || lying_disk) continue;
      const crash::States inner(again.start(), again.log());
      for (std::size_t j = 0; j < inner.points(); ++j) {
        for (const crash::Disk& d : inner.at(j, rng, 1)) {
          MemFs third;
          note(check_recovery(d, want, tuning, &third),
               where + ", then after " + std::to_string(j) +
                   " operations of the purge that finished it");
        }
      }
    }
  }
  // Killed, then the power cut while the next purge finishes: what only
  // the cache held may still be lost then.
  for (std::size_t k = 0; k < states.points(); ++k) {
    const crash::States::Killed killed = states.killed(k);
    MemFs again;
    for (const auto& [name, node] : killed.disk)
      again.put(name, node.data, node.id);
    again.start_log();
    for (const auto& op : killed.cached) again.replay(op);
    const std::size_t skip = again.log().size();
    const std::string where = "killed after operation " + std::to_string(k);
    if (!again.exists(kDb)) continue;
    note(testing_support::purge_in(again, tuning).status.ok() &&
                 again.data(kDb) == want
             ? ""
             : "not the purged bytes",
         where);
    if (lying_disk) continue;
    const crash::States inner(again.start(), again.log());
    for (std::size_t j = skip; j < inner.points(); ++j) {
      for (const crash::Disk& d : inner.at(j, rng, 1)) {
        MemFs third;
        note(check_recovery(d, want, tuning, &third),
             where + ", cut after " + std::to_string(j - skip) +
                 " operations of the purge that finished it");
      }
    }
  }
  return e;
}

// One test for each sample and tuning, so that a sharded run (Valgrind's in
// CI, one shard a processor) spreads the explorer over every processor.
const std::vector<purge::Tuning>& tunings() {
  static const std::vector<purge::Tuning> t = {
      testing_support::small_tuning(1024), purge::Tuning{512, 512, 700},
      purge::Tuning{}};
  return t;
}

class EveryCut
    : public testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

TEST_P(EveryCut, EndsInTheExactPurge) {
  const auto [sample, tuning] = GetParam();
  const Sample s = samples::all().at(sample);
  const purge::Tuning& t = tunings().at(tuning);
  const Explored e = explore(s.bytes, t);
  EXPECT_EQ(e.failures, 0u)
      << s.what << ", block " << t.block_size << ": " << e.first;
  std::printf("%s, block %zu: %zu crash states recovered\n", s.what,
              t.block_size, e.states);
}

INSTANTIATE_TEST_SUITE_P(
    CrashStates, EveryCut,
    testing::Combine(testing::Range<std::size_t>(0, samples::all().size()),
                     testing::Range<std::size_t>(0, tunings().size())),
    [](const testing::TestParamInfo<EveryCut::ParamType>& param) {
      return "sample" + std::to_string(std::get<0>(param.param)) + "_tuning" +
             std::to_string(std::get<1>(param.param));
    });

// Whether a purge of `bytes` flushes the file named `name`.
bool flushes(const std::string& bytes, const purge::Tuning& tuning,
             const std::string& name) {
  MemFs fs;
  fs.put(kDb, bytes);
  fs.start_log();
  (void)testing_support::purge_in(fs, tuning);
  return std::any_of(fs.log().begin(), fs.log().end(), [&](const auto& op) {
    return op.kind == testing_support::LoggedOp::kSync && op.path == name;
  });
}

// The explorer must see a flush left out: a disk that only pretends to
// flush the database file loses writes that a commit already relies on;
// one that pretends for the journal keeps its name but not its commits.
// A purge that changes nothing flushes nothing, so has nothing to lose;
// nor has the lie about the journal where its one batch is committed in
// the journal's birth, flushed before it has its name.
TEST(CrashStates, ALyingDiskIsCaught) {
  std::size_t journal_flushed = 0;
  for (const char* lying : {kDb, "sp.dat-journal"}) {
    for (const Sample& s : samples::all()) {
      if (model::purged(s.bytes) == s.bytes) continue;
      const purge::Tuning tuning = testing_support::small_tuning();
      if (!flushes(s.bytes, tuning, lying)) {
        EXPECT_NE(std::string(lying), kDb) << s.what;
        continue;
      }
      if (std::string(lying) != kDb) ++journal_flushed;
      const Explored e = explore(s.bytes, tuning, lying);
      EXPECT_GT(e.failures, 0u) << s.what << ", lying about " << lying;
    }
  }
  // Purges of several batches flush the journal at its name.
  EXPECT_GE(journal_flushed, 4u);
}

}  // namespace
