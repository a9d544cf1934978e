// What users, tools and disks do to an interrupted purge's journal and
// file: each tamper, on each state a purge can be interrupted in, ends in
// exactly the purged file, or is refused with the file and the journal as
// they were. Never a wrong file. The states are named by the last commit
// they hold.
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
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
  std::string later_file;  // the file of a later interruption, if any
};

// The last commit of a whole journal, or none.
bool read_last(const std::string& j, journal::Header* h,
               journal::Commit* last) {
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
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t k = i + 1; k < out.size(); ++k) {
      if (out[k].file == out[i].file) continue;
      out[i].later_file = out[k].file;
      break;
    }
  }
  return out;
}

// A tamper: the directory it leaves, and the name the user then purges.
struct Scene {
  std::map<std::string, std::string> files;
  std::string target = kDb;
  bool must_finish = false;  // the untouched journal, found: exact
  std::string want;          // exact is this, where not the usual purge
};
using Tamper = std::function<bool(const State&, Scene*)>;

std::string flipped(std::string s, std::uint64_t offset) {
  const std::size_t at = testing_support::in_memory(offset);
  s[at] = static_cast<char>(s[at] ^ 0x10);
  return s;
}

// The original with one letter or digit in [from, to) changed, as an
// edit or another copy would leave it; false where there is none.
bool one_changed(const std::string& bytes, std::uint64_t from, std::uint64_t to,
                 std::string* copy) {
  const std::size_t end =
      testing_support::in_memory(std::min<std::uint64_t>(to, bytes.size()));
  for (std::size_t at = testing_support::in_memory(from); at < end; ++at) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    if (std::isalnum(c) != 0 && c != 'y' && c != 'n') {
      *copy = bytes;
      (*copy)[at] = static_cast<char>(
          std::isdigit(c) != 0 ? (c == '9' ? '0' : c + 1) : c ^ 0x20);
      return true;
    }
  }
  return false;
}

// The original with the last record before the span flagged deleted.
bool prefix_flagged(const std::string& bytes, std::uint64_t span_start,
                    std::string* copy) {
  for (const model::Record& r : model::slots(bytes)) {
    if (r.end != span_start) continue;
    const std::string raw = bytes.substr(r.begin, r.end - r.begin);
    if (raw.size() < 503 || raw.find('\r') < 503) return false;
    *copy = bytes;
    (*copy)[r.begin + 502] = 'y';
    return true;
  }
  return false;
}

std::vector<std::pair<std::string, Tamper>> tampers(const std::string& bytes) {
  std::vector<std::pair<std::string, Tamper>> t;
  t.reserve(48);  // one allocation: GCC 12 sees a null in its moves
  t.emplace_back("left alone", [](const State& s, Scene* out) {
    out->files = {{kDb, s.file}, {kJournal, s.journal}};
    out->must_finish = true;
    return true;
  });
  t.emplace_back("emptied", [](const State& s, Scene* out) {
    out->files = {{kDb, s.file}, {kJournal, ""}};
    return true;
  });
  for (const std::size_t n : {1u, 511u, 512u, 1000u, 1536u, 4096u, 4200u}) {
    t.emplace_back(
        "cut to " + std::to_string(n), [n](const State& s, Scene* out) {
          if (n >= s.journal.size()) return false;
          out->files = {{kDb, s.file}, {kJournal, s.journal.substr(0, n)}};
          return true;
        });
  }
  t.emplace_back("cut by one", [](const State& s, Scene* out) {
    out->files = {{kDb, s.file},
                  {kJournal, s.journal.substr(0, s.journal.size() - 1)}};
    return true;
  });
  t.emplace_back("zeroed", [](const State& s, Scene* out) {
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
    t.emplace_back(f.what, [at = f.at](const State& s, Scene* out) {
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
      [](const State& s, Scene* out) {
        journal::Commit stale = s.last;
        stale.sequence += 2;
        std::string j = s.journal;
        const fmt::Block b = fmt::encode_commit(stale, s.header.nonce + 1);
        j.replace(testing_support::in_memory(fmt::commit_at(stale.sequence)),
                  fmt::kBlock, b.data(), fmt::kBlock);
        out->files = {{kDb, s.file}, {kJournal, j}};
        return true;
      });
  // Invariant 7: whole and sealed, of this journal, but not the commit
  // the last one follows.
  t.emplace_back(
      "the commit before three sequences back", [](const State& s, Scene* out) {
        journal::Commit before;
        const std::uint64_t at = fmt::commit_at(s.last.sequence + 1);
        if (!fmt::decode_commit(s.journal.data() + at, fmt::kBlock,
                                s.header.nonce, &before) ||
            before.sequence < 2) {
          return false;
        }
        before.sequence -= 2;
        std::string j = s.journal;
        const fmt::Block b = fmt::encode_commit(before, s.header.nonce);
        j.replace(testing_support::in_memory(at), fmt::kBlock, b.data(),
                  fmt::kBlock);
        out->files = {{kDb, s.file}, {kJournal, j}};
        return true;
      });
  t.emplace_back("the file of a later interruption",
                 [](const State& s, Scene* out) {
                   if (s.later_file.empty()) return false;
                   out->files = {{kDb, s.later_file}, {kJournal, s.journal}};
                   return true;
                 });
  t.emplace_back("the file renamed", [](const State& s, Scene* out) {
    out->files = {{"other.dat", s.file}, {kJournal, s.journal}};
    out->target = "other.dat";
    out->must_finish = true;
    return true;
  });
  t.emplace_back("a second name, then the first removed",
                 [](const State& s, Scene* out) {
                   out->files = {{"b.dat", s.file}, {kJournal, s.journal}};
                   out->target = "b.dat";
                   out->must_finish = true;
                   return true;
                 });
  t.emplace_back("an untouched copy beside the renamed file",
                 [bytes](const State& s, Scene* out) {
                   out->files = {{"other.dat", s.file},
                                 {"copy.dat", bytes},
                                 {kJournal, s.journal}};
                   out->target = "copy.dat";
                   return true;
                 });
  // The copy made before the purge put back, with one slot changed: in
  // each part of the file that recovery proves (invariants 2 to 6).
  struct Region {
    const char* what;
    std::function<bool(const State&, std::string*)> change;
  };
  const Region regions[] = {
      {"its header",
       [bytes](const State&, std::string* c) {
         return one_changed(bytes, 0, 512, c);
       }},
      {"a record before the span renamed",
       [bytes](const State& s, std::string* c) {
         return one_changed(bytes, 512, s.header.span_start, c);
       }},
      {"a record before the span flagged deleted",
       [bytes](const State& s, std::string* c) {
         return prefix_flagged(bytes, s.header.span_start, c);
       }},
      {"the part the purge made final",
       [bytes](const State& s, std::string* c) {
         return one_changed(bytes, s.header.span_start, s.last.before.write, c);
       }},
      {"the last batch's part",
       [bytes](const State& s, std::string* c) {
         // From its middle: its first record is often the one deleted,
         // whose change no purge shows.
         const std::uint64_t b = s.last.before.write;
         const std::uint64_t a = s.last.after.write;
         return one_changed(bytes, b + (a - b) / 2, a, c);
       }},
      {"the rest",
       [bytes](const State& s, std::string* c) {
         return one_changed(bytes, s.last.after.write, bytes.size(), c);
       }},
  };
  for (const Region& r : regions) {
    t.emplace_back(
        std::string("the original put back, one slot changed in ") + r.what,
        [change = r.change](const State& s, Scene* out) {
          std::string copy;
          if (!change(s, &copy)) return false;
          out->files = {{kDb, copy}, {kJournal, s.journal}};
          // Finished, it can only be the purge of that copy.
          out->want = model::purged(copy);
          return true;
        });
  }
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
        if (!tamper(s, &setup)) continue;
        const std::string& exact = setup.want.empty() ? want : setup.want;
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
          EXPECT_EQ(fresh.data(kDb), exact) << where << ": listed";
        }
        const purge::Outcome out =
            purge::purge_file(fs, *file, setup.target, tuning);
        const std::string now = fs.data(setup.target);
        if (out.status.ok()) {
          EXPECT_EQ(now, exact) << where << ": status 0 on a wrong file";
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
  // Whole and sealed, yet never what a dbpurge writes: its header naming a
  // path, or the commit before the last three sequences back (7).
  std::string named_a_path = s.journal;
  {
    journal::Header h = s.header;
    h.file_name = "../sp.dat";
    const fmt::Block b = fmt::encode_header(h);
    named_a_path.replace(0, fmt::kBlock, b.data(), fmt::kBlock);
  }
  std::string far_apart = s.journal;
  {
    const std::uint64_t at = fmt::commit_at(s.last.sequence + 1);
    journal::Commit before;
    ASSERT_TRUE(fmt::decode_commit(s.journal.data() + at, fmt::kBlock,
                                   s.header.nonce, &before));
    ASSERT_GE(before.sequence, 2u);
    before.sequence -= 2;
    const fmt::Block b = fmt::encode_commit(before, s.header.nonce);
    far_apart.replace(testing_support::in_memory(at), fmt::kBlock, b.data(),
                      fmt::kBlock);
  }
  for (const std::string& journal :
       {std::string(), std::string("slot,name\n2,b\n"),
        std::string(s.journal.size(), '\0'), s.journal.substr(0, 1536),
        named_a_path, far_apart}) {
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

// A purge of `bytes`, as `name`, stopped at its `nth` write: the file
// and the journal it leaves, and the file's identity there.
struct Cut {
  std::string file;
  std::string journal;
  std::uint64_t id = 0;
};
Cut cut_short(const std::string& bytes, const std::string& name,
              std::uint64_t nth, const purge::Tuning& tuning,
              std::uint64_t id = 0) {
  MemFs fs;
  fs.put(name, bytes, id);
  auto file = fs.file(name);
  os::FileFacts facts;
  EXPECT_TRUE(file->facts(&facts).ok());
  fs.plan().fail_at(nth, FailMode::kFromThenOn, testing_support::Op::kWrite);
  (void)purge::purge_file(fs, *file, name, tuning);
  return {fs.data(name), fs.data(name + "-journal"), facts.inode};
}

// Two databases of one size and header, each interrupted, their journals
// then swapped: each journal names its own file, and each file is
// finished from its own journal, exactly (or refused, nothing changed).
TEST(JournalLookup, SwappedJournalsFinishTheFilesTheyName) {
  const purge::Tuning tuning = testing_support::small_tuning(1024);
  const std::string a = samples::layout(40);
  std::string b = a;
  b[512 * 20 + 3] ^= 0x01;  // another name in slot 20: same size, header
  std::size_t finished = 0;
  for (std::uint64_t nth = 1; nth < 40; ++nth) {
    const Cut ca = cut_short(a, "a.dat", nth, tuning, 101);
    const Cut cb = cut_short(b, "b.dat", nth, tuning, 102);
    if (ca.journal.empty() || cb.journal.empty()) continue;
    MemFs fs;
    fs.put("a.dat", ca.file, ca.id);
    fs.put("b.dat", cb.file, cb.id);
    fs.put("a.dat-journal", cb.journal);
    fs.put("b.dat-journal", ca.journal);
    for (const auto& [name, original, half] :
         {std::tuple{"a.dat", a, ca.file}, std::tuple{"b.dat", b, cb.file}}) {
      auto file = fs.file(name);
      const purge::Outcome out = purge::purge_file(fs, *file, name, tuning);
      const std::string where =
          std::string(name) + ", cut at " + std::to_string(nth);
      if (out.status.ok()) {
        EXPECT_EQ(fs.data(name), model::purged(original)) << where;
        ++finished;
      } else {
        EXPECT_EQ(fs.data(name), half) << where << ": " << out.status.reason();
      }
    }
    EXPECT_FALSE(fs.exists("a.dat-journal")) << nth;
    EXPECT_FALSE(fs.exists("b.dat-journal")) << nth;
  }
  EXPECT_GT(finished, 0u);
}

// The journal at a file's own name is another existing file's: the purge
// has nowhere to keep its own, and is refused, everything left alone; the
// listing goes on, as no purge of this file was interrupted.
TEST(JournalLookup, AnotherFilesJournalAtItsPlaceIsLeftToThatFile) {
  const purge::Tuning tuning = testing_support::small_tuning(1024);
  const std::string a = samples::layout(40);
  std::string b = a;
  b[512 * 20 + 3] ^= 0x01;
  Cut cb;
  for (std::uint64_t nth = 8; cb.journal.empty() && nth < 40; ++nth) {
    cb = cut_short(b, "b.dat", nth, tuning, 102);
  }
  ASSERT_FALSE(cb.journal.empty());
  MemFs fs;
  fs.put("a.dat", a, 101);
  fs.put("b.dat", cb.file, cb.id);
  fs.put("a.dat-journal", cb.journal);
  auto file = fs.file("a.dat");
  EXPECT_TRUE(journal::check_not_interrupted(fs, *file, "a.dat").ok());
  const purge::Outcome out = purge::purge_file(fs, *file, "a.dat", tuning);
  EXPECT_EQ(out.status.reason(),
            "holds the journal of b.dat, not of a.dat: finish that purge "
            "first (dbpurge b.dat); nothing was changed");
  EXPECT_EQ(fs.data("a.dat"), a);
  EXPECT_EQ(fs.data("a.dat-journal"), cb.journal);
  auto other = fs.file("b.dat");
  EXPECT_TRUE(purge::purge_file(fs, *other, "b.dat", tuning).status.ok());
  EXPECT_EQ(fs.data("b.dat"), model::purged(b));
  EXPECT_FALSE(fs.exists("a.dat-journal"));
}

// Interrupted before the file was touched, the file renamed: a purge of
// it under its new name goes through the journal and removes it, so that
// the journal cannot be taken later for a file that has changed since.
TEST(JournalLookup, AJournalDoesNotOutliveAPurgeOfItsFile) {
  const purge::Tuning tuning = testing_support::small_tuning(1024);
  const std::string bytes = samples::layout(40);
  for (std::uint64_t nth = 1; nth < 12; ++nth) {
    const Cut c = cut_short(bytes, kDb, nth, tuning);
    if (c.journal.empty() || c.file != bytes) continue;
    MemFs fs;
    fs.put("other.dat", c.file, c.id);
    fs.put(kJournal, c.journal);
    auto file = fs.file("other.dat");
    const purge::Outcome out =
        purge::purge_file(fs, *file, "other.dat", tuning);
    EXPECT_TRUE(out.status.ok()) << nth << ": " << out.status.reason();
    EXPECT_EQ(fs.data("other.dat"), model::purged(bytes)) << nth;
    EXPECT_FALSE(fs.exists(kJournal)) << nth << ": the journal outlived it";
  }
}

}  // namespace
