// Power cuts at every point of a purge, and of the purge that finishes an
// interrupted one: from each state a cut can leave, the next purge must
// give exactly the bytes of an uninterrupted purge, and leave no journal.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/crash_states.h"
#include "tests/db_builder.h"
#include "tests/model.h"
#include "tests/purge_run.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::kDb;
using testing_support::live;
using testing_support::MemFs;
using testing_support::slot;

struct Sample {
  const char* what;
  std::string bytes;
};

std::vector<Sample> samples() {
  const std::string h = header();
  // Every tenth record deleted, the odd ones system records, and slot 1
  // deleted with a stray CR: the rest move by 513 bytes, not 512.
  std::string shifted = h + deleted("stray").insert(7, "\r");
  for (int i = 2; i <= 40; ++i) {
    const std::string name = "no. " + std::to_string(i);
    if (i % 10 == 0) {
      shifted += deleted(name, i % 20 == 0 ? Form::kCrLf : Form::kFull);
    } else {
      shifted += slot(name, 'n', i % 2 == 1 ? 'y' : 'n', 'n',
                      i % 3 == 0 ? Form::kCrLf : Form::kFull);
    }
  }
  // Only the first record deleted: every byte after it goes through the
  // journal.
  std::string front = h + deleted("first");
  for (int i = 2; i <= 24; ++i) front += live("keep " + std::to_string(i));
  // Deletions that free a wide span, so that later batches write in place.
  std::string wide = h;
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "w" + std::to_string(i);
    wide += i <= 8 || i % 5 == 0 ? deleted(name) : live(name, Form::kCrLf);
  }
  // Short slots, a lone LF, a stray CR in a deleted record, a SUB and a
  // tail after the data.
  const std::string messy =
      h + live("a") + deleted("gone").insert(300, "\r") + "short\r\n" +
      "lone LF\n" + live("b").insert(50, "\r\r") + deleted("x", Form::kCrLf) +
      live("c") + "trunc\r\n" + deleted("y") + live("d") + blank() +
      "end\x1a"
      "tail\r\n";
  return {{"moved by 513", shifted},
          {"only the front deleted", front},
          {"wide freed span", wide},
          {"messy", messy}};
}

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

TEST(CrashStates, EveryCutEndsInTheExactPurge) {
  // A journaled batch is written in place beside the next one: in each of
  // the two orders a second thread may give, and on the thread itself.
  std::vector<purge::Tuning> tunings;
  for (const purge::Overlap o :
       {purge::Overlap::kNone, purge::Overlap::kDeferred}) {
    for (purge::Tuning t :
         {testing_support::small_tuning(1024), purge::Tuning{512, 512, 700}}) {
      t.overlap = o;
      tunings.push_back(t);
    }
  }
  tunings.push_back(purge::Tuning{});
  for (const Sample& s : samples()) {
    for (const purge::Tuning& t : tunings) {
      const Explored e = explore(s.bytes, t);
      const char* order = t.overlap == purge::Overlap::kThread ? "thread"
                          : t.overlap == purge::Overlap::kNone ? "at once"
                                                               : "deferred";
      EXPECT_EQ(e.failures, 0u) << s.what << ", block " << t.block_size << ", "
                                << order << ": " << e.first;
      std::printf("%s, block %zu, %s: %zu crash states recovered\n", s.what,
                  t.block_size, order, e.states);
    }
  }
}

// The explorer must see a flush left out: a disk that only pretends to
// flush the database file loses writes that a commit already relies on;
// one that pretends for the journal keeps its name but not its commits.
TEST(CrashStates, ALyingDiskIsCaught) {
  for (const char* lying : {kDb, "sp.dat-journal"}) {
    for (const Sample& s : samples()) {
      const Explored e =
          explore(s.bytes, testing_support::small_tuning(), lying);
      EXPECT_GT(e.failures, 0u) << s.what << ", lying about " << lying;
    }
  }
}

}  // namespace
