// What users, tools and disks do to an interrupted purge's journal and
// file: each tamper, on each state a purge can be interrupted in, ends in
// exactly the purged file, or is refused with the file and the journal as
// they were. Never a wrong file. The states are named by the last commit
// they hold.
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "journal/format.h"
#include "journal/lookup.h"
#include "tests/model.h"
#include "tests/purge_run.h"
#include "tests/samples.h"

namespace {

namespace fmt = journal::format;
using testing_support::FailMode;
using testing_support::kDb;
using testing_support::MemFs;

constexpr const char* kJournal = "sp.dat-journal";

struct State {
  std::string name;  // "after commit 3", with what follows it
  std::string file;
  std::string journal;
  journal::Header header;
  journal::Commit last;
};

// The last commit of a whole journal, or none.
bool read_last(const std::string& j, journal::Header* h, journal::Commit* last) {
  if (j.size() < fmt::kTableAt ||
      fmt::decode_header(j.data(), fmt::kBlock, h) != fmt::Decoded::kWhole) {
    return false;
  }
  journal::Commit c[2];
  for (std::uint64_t s = 0; s < 2; ++s) {
    if (!fmt::decode_commit(j.data() + fmt::commit_at(s), fmt::kBlock, h->nonce,
                            &c[s])) {
      return false;
    }
  }
  *last = c[0].sequence > c[1].sequence ? c[0] : c[1];
  return true;
}

// A purge of `bytes` stopped at each of its operations in turn; for each
// last commit, the first state that holds it and the last.
std::vector<State> interruptions(const std::string& bytes,
                                 const purge::Tuning& tuning) {
  std::map<std::uint64_t, std::vector<State>> by_commit;
  for (std::uint64_t n = 1;; ++n) {
    MemFs fs;
    fs.put(kDb, bytes);
    fs.plan().fail_at(n, FailMode::kFromThenOn);
    (void)testing_support::purge_in(fs, tuning);
    if (!fs.plan().failed()) break;
    State s;
    s.file = fs.data(kDb);
    s.journal = fs.data(kJournal);
    if (!read_last(s.journal, &s.header, &s.last)) continue;
    auto& seen = by_commit[s.last.sequence];
    if (seen.size() == 2) seen.pop_back();
    seen.push_back(s);
  }
  std::vector<State> out;
  for (auto& [seq, states] : by_commit) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      states[i].name = "after commit " + std::to_string(seq) +
                       (i == 0 ? ", at once" : ", just before the next");
      out.push_back(states[i]);
    }
  }
  return out;
}

// A tamper: the directory it leaves, and the name the user then purges.
struct Scene {
  std::map<std::string, std::string> files;
  std::string target = kDb;
  bool must_finish = false;  // the untouched journal, found: exact
};
using Tamper = std::function<bool(const State&, const std::vector<State>&,
                                  std::size_t, Scene*)>;

std::string flipped(std::string s, std::uint64_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x10);
  return s;
}

std::vector<std::pair<std::string, Tamper>> tampers(const std::string& bytes) {
  std::vector<std::pair<std::string, Tamper>> t;
  t.reserve(32);  // one allocation: GCC 12 sees a null in its moves
  t.emplace_back("left alone", [](const State& s, const std::vector<State>&,
                                  std::size_t, Scene* out) {
    out->files = {{kDb, s.file}, {kJournal, s.journal}};
    out->must_finish = true;
    return true;
  });
  t.emplace_back("emptied", [](const State& s, const std::vector<State>&,
                               std::size_t, Scene* out) {
    out->files = {{kDb, s.file}, {kJournal, ""}};
    return true;
  });
  for (const std::uint64_t n : {1u, 511u, 512u, 1000u, 1536u, 4096u, 4200u}) {
    t.emplace_back("cut to " + std::to_string(n), [n](const State& s,
                                                      const std::vector<State>&,
                                                      std::size_t, Scene* out) {
      if (n >= s.journal.size()) return false;
      out->files = {{kDb, s.file}, {kJournal, s.journal.substr(0, n)}};
      return true;
    });
  }
  t.emplace_back("cut by one", [](const State& s, const std::vector<State>&,
                                  std::size_t, Scene* out) {
    out->files = {{kDb, s.file},
                  {kJournal, s.journal.substr(0, s.journal.size() - 1)}};
    return true;
  });
  t.emplace_back("zeroed", [](const State& s, const std::vector<State>&,
                              std::size_t, Scene* out) {
    out->files = {{kDb, s.file},
                  {kJournal, std::string(s.journal.size(), '\0')}};
    return true;
  });
  struct Flip {
    const char* what;
    std::function<std::int64_t(const State&)> at;  // -1: not in this state
  };
  const Flip flips[] = {
      {"a byte of the header flipped", [](const State&) { return 40; }},
      {"a byte of the file's name in the header flipped",
       [](const State&) { return fmt::header::kNameAt; }},
      {"a bit of the last commit flipped",
       [](const State& s) {
         return static_cast<std::int64_t>(fmt::commit_at(s.last.sequence) + 30);
       }},
      {"a bit of the commit before flipped",
       [](const State& s) {
         return static_cast<std::int64_t>(fmt::commit_at(s.last.sequence + 1) +
                                          70);
       }},
      {"a byte of the source table flipped",
       [](const State&) { return static_cast<std::int64_t>(fmt::kTableAt); }},
      {"a byte of the redo data flipped",
       [](const State& s) -> std::int64_t {
         if (s.last.redo.length == 0) return -1;
         return static_cast<std::int64_t>(s.last.redo.offset +
                                          s.last.redo.length / 2);
       }},
  };
  for (const Flip& f : flips) {
    t.emplace_back(f.what, [at = f.at](const State& s,
                                       const std::vector<State>&, std::size_t,
                                       Scene* out) {
      const std::int64_t where = at(s);
      if (where < 0 || static_cast<std::uint64_t>(where) >= s.journal.size()) {
        return false;
      }
      out->files = {
          {kDb, s.file},
          {kJournal, flipped(s.journal, static_cast<std::uint64_t>(where))}};
      return true;
    });
  }
  t.emplace_back(
      "a stale commit of an earlier journal of that name",
      [](const State& s, const std::vector<State>&, std::size_t, Scene* out) {
        journal::Commit stale = s.last;
        stale.sequence += 2;
        std::string j = s.journal;
        const fmt::Block b = fmt::encode_commit(stale, s.header.nonce + 1);
        j.replace(fmt::commit_at(stale.sequence), fmt::kBlock, b.data(),
                  fmt::kBlock);
        out->files = {{kDb, s.file}, {kJournal, j}};
        return true;
      });
  t.emplace_back("the file of a later interruption",
                 [](const State& s, const std::vector<State>& all,
                    std::size_t i, Scene* out) {
                   for (std::size_t k = i + 1; k < all.size(); ++k) {
                     if (all[k].file == s.file) continue;
                     out->files = {{kDb, all[k].file}, {kJournal, s.journal}};
                     return true;
                   }
                   return false;
                 });
  t.emplace_back(
      "the file renamed",
      [](const State& s, const std::vector<State>&, std::size_t, Scene* out) {
        out->files = {{"other.dat", s.file}, {kJournal, s.journal}};
        out->target = "other.dat";
        out->must_finish = true;
        return true;
      });
  t.emplace_back(
      "a second name, then the first removed",
      [](const State& s, const std::vector<State>&, std::size_t, Scene* out) {
        out->files = {{"b.dat", s.file}, {kJournal, s.journal}};
        out->target = "b.dat";
        out->must_finish = true;
        return true;
      });
  t.emplace_back("an untouched copy beside the renamed file",
                 [bytes](const State& s, const std::vector<State>&, std::size_t,
                         Scene* out) {
                   out->files = {{"other.dat", s.file},
                                 {"copy.dat", bytes},
                                 {kJournal, s.journal}};
                   out->target = "copy.dat";
                   return true;
                 });
  return t;
}

TEST(JournalTampers, ExactOrRefusedWithNothingChanged) {
  const purge::Tuning tuning = testing_support::small_tuning(1024);
  for (const samples::Sample& sample : samples::all()) {
    const std::string want = model::purged(sample.bytes);
    if (want == sample.bytes) continue;
    const std::vector<State> states = interruptions(sample.bytes, tuning);
    ASSERT_FALSE(states.empty()) << sample.what;
    std::size_t cases = 0, finished = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
      const State& s = states[i];
      for (const auto& [what, tamper] : tampers(sample.bytes)) {
        Scene setup;
        if (!tamper(s, states, i, &setup)) continue;
        ++cases;
        const std::string where =
            std::string(sample.what) + ", " + s.name + ", " + what;
        MemFs fs;
        for (const auto& [name, data] : setup.files) fs.put(name, data);
        auto file = fs.file(setup.target);
        const bool half = setup.files.at(setup.target) != sample.bytes;
        // The programs that only read refuse a half-purged file.
        const io::Status listed =
            journal::check_not_interrupted(fs, *file, setup.target);
        if (half && listed.ok()) {
          // Only a file that a fresh purge gives exactly may be listed.
          MemFs fresh;
          fresh.put(kDb, setup.files.at(setup.target));
          (void)testing_support::purge_in(fresh, tuning);
          EXPECT_EQ(fresh.data(kDb), want) << where << ": listed";
        }
        const purge::Outcome out =
            purge::purge_file(fs, *file, setup.target, tuning);
        const std::string now = fs.data(setup.target);
        if (out.status.ok()) {
          EXPECT_EQ(now, want) << where << ": status 0 on a wrong file";
          ++finished;
        } else {
          EXPECT_EQ(now, setup.files.at(setup.target))
              << where << ": refused, yet changed (" << out.status.reason()
              << ")";
          EXPECT_EQ(out.status.culprit(), io::Culprit::kJournal) << where;
          for (const auto& [name, data] : setup.files) {
            EXPECT_EQ(fs.data(name), data) << where << ": " << name;
          }
        }
        if (setup.must_finish && half) {
          EXPECT_TRUE(out.status.ok()) << where << ": " << out.status.reason();
          EXPECT_FALSE(fs.exists(kJournal)) << where;
        }
      }
    }
    std::printf("%s: %zu states, %zu tampered cases, %zu finished exactly\n",
                sample.what, states.size(), cases, finished);
  }
}

// Anything at the journal's name that is not a whole journal is refused
// as damage, with advice that is safe to follow.
TEST(JournalTampers, DamageIsRefusedWithSafeAdvice) {
  const std::string bytes = samples::layout(40);
  const std::vector<State> states =
      interruptions(bytes, testing_support::small_tuning(1024));
  ASSERT_GE(states.size(), 3u);
  const State& s = states[states.size() / 2];
  for (const std::string& journal :
       {std::string(), std::string("slot,name\n2,b\n"),
        std::string(s.journal.size(), '\0'), s.journal.substr(0, 1536)}) {
    MemFs fs;
    fs.put(kDb, s.file);
    fs.put(kJournal, journal);
    const purge::Outcome out = testing_support::purge_in(fs);
    EXPECT_EQ(out.status.reason(), journal::refusal::damaged(kDb));
    EXPECT_NE(out.status.reason().find("restore the copy made before the "
                                       "purge, then remove the journal"),
              std::string::npos);
    EXPECT_EQ(fs.data(kDb), s.file);
    EXPECT_EQ(fs.data(kJournal), journal);
  }
}

}  // namespace
