// dbcheck's findings, each on a small file that shows it, where it lies;
// nothing on files that keep to the layout; the journal's findings.
#include <gtest/gtest.h>

#include "journal/journal.h"
#include "tests/purge_run.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "check/file_check.h"
#include "check/journal_finding.h"
#include "tests/db_builder.h"
#include "tests/mem_file.h"
#include "tests/samples.h"

namespace {

using check::Kind;
using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::MemFile;
using testing_support::slot;

// A finding as the tests compare it: kind, slot, offset.
using Seen = std::tuple<std::string, std::uint64_t, std::uint64_t>;

// A finding with the slots it stands for: kind, first and last slot,
// offset.
using Told =
    std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t>;

// What one check reported. The callback in check_bytes() adds to seen, runs and details together,
// so the same index means the same finding in all three, in the order they were told, until a test
// edits one of them.
struct Checked {
  std::vector<Seen> seen;
  std::vector<Told> runs;
  std::vector<std::string> details;
  check::Outcome outcome;
};

// Runs the check over bytes held in memory and keeps its findings in the order they come. The
// default block of 1024 bytes is two slots, so even small files are read in several pieces.
Checked check_bytes(const std::string& bytes, std::size_t block = 1024) {
  MemFile file(bytes);
  Checked c;
  c.outcome = check::check_file(
      file,
      [&](const check::Finding& f) {
        // A finding without a slot or an offset is kept as ~0u, 4294967295. Zero would not do for
        // that, since slot 0 is the header and offset 0 the file's first byte.
        c.seen.emplace_back(check::kind_name(f.kind), f.slot.value_or(~0u),
                            f.offset.value_or(~0u));
        // The run counts its first slot, hence the - 1: a finding at slot 2 with a run of 3 is
        // kept as slots 2 to 4, and a run of 1 has the same first and last slot.
        c.runs.emplace_back(check::kind_name(f.kind), f.slot.value_or(~0u),
                            f.slot.value_or(~0u) + f.run - 1,
                            f.offset.value_or(~0u));
        c.details.push_back(f.detail);
      },
      true, block);
  return c;
}

// Distinct records, for the repeats.
std::string rec(int i) { return live("Recipe no. " + std::to_string(i)); }

// One small file and the findings it must give. The vectors are compared whole, so a finding too
// many, one missing or two in another order fails the case.
struct Case {
  const char* what;
  std::string bytes;
  std::vector<Seen> want;
};

TEST(Check, EachFindingWhereItLies) {
  // Each of these strings spoils one thing in a well-formed header or record. Overwriting a byte
  // keeps what follows in its place; inserting one moves the rest of the file along by a byte.
  const std::string h = header();
  std::string sub_header = h;
  sub_header[100] = '\x1a';
  std::string lf_header = h;
  lf_header[30] = '\n';
  std::string cr_header(512, ' ');
  cr_header[200] = '\r';
  std::string long_record = live("long", Form::kCrLf);
  long_record.insert(20, "x");  // 511 characters and CR LF
  std::string no_cr = live("no CR", Form::kCrLf);
  no_cr[510] = 'x';  // 511 characters and a LF alone
  std::string lost_journal = h;
  // Records 1 to 5 fill slots 1 to 5, and records 2 to 5 come again in slots 6 to 9. The finding
  // belongs to the first repeated slot, 6, which begins at 6 * 512 = 3072.
  for (int i : {1, 2, 3, 4, 5, 2, 3, 4, 5}) lost_journal += rec(i);
  lost_journal += deleted("gone") + rec(6);
  // The header takes the first 512 bytes as slot 0, so slot n of a file in step begins at 512 * n.
  // The flags stand 500, 501 and 502 bytes into a slot: in slot 1 that gives 1012, 1013 and 1014.
  // A short record is placed at its LF (1024 + 6 = 1030 for "short\r\n"), a long one where its
  // slot should have ended, and a cut slot at the end of the file (1024 + 400 = 1424).
  const Case cases[] = {
      {"a file shorter than the header", "COCKTAIL", {{"header-short", 0, 8}}},
      {"a SUB in the header", sub_header + live("a"), {{"header-sub", 0, 100}}},
      {"a LF in the header", lf_header + live("a"), {{"header-lf", 0, 30}}},
      {"a CR in a header with no LF",
       cr_header + live("a"),
       {{"header-cr", 0, 200}}},
      {"a short record",
       h + live("a") + "short\r\n" + live("b"),
       {{"short-record", 2, 1030}}},
      {"a long record",
       h + long_record + live("b"),
       {{"long-record", 1, 1024}}},
      {"a CR not followed by a LF",
       h + live("b", Form::kCrLf).replace(505, 1, "\r"),
       {{"bare-cr", 1, 1017}}},
      {"a LF without a CR",
       h + live("a") + "lone LF\n" + live("b"),
       {{"bare-lf", 2, 1031}, {"short-record", 2, 1031}}},
      {"511 characters and a LF", h + no_cr, {{"bare-lf-511", 1, 1023}}},
      {"NUL bytes", h + live(std::string("b\0\0c", 4)), {{"nul", 1, 513}}},
      {"a SUB inside a slot",
       h + live("a") + live("b").replace(300, 1, "\x1a") + live("c"),
       {{"sub-in-slot", 2, 1324}}},
      {"whole slots after a SUB",
       h + live("a") + "\x1a" + live("b"),
       {{"data-after-sub", 2, 1024}}},
      {"the last slot cut short",
       h + live("a") + live("b").substr(0, 400),
       {{"truncated", 2, 1424}}},
      {"a favourite flag out of its values",
       h + slot("x", 'Y', 'n', 'n'),
       {{"favourite-flag", 1, 1012}}},
      {"a kind flag out of its values",
       h + slot("x", 'n', '?', 'n'),
       {{"kind-flag", 1, 1013}}},
      {"a deletion flag out of its values",
       h + slot("x", 'n', 'n', 'N'),
       {{"deletion-flag", 1, 1014}}},
      {"the repeat of a lost journal",
       lost_journal,
       {{"lost-journal", 6, 3072}}},
      {"a record twice in a row",
       h + rec(1) + rec(2) + rec(2) + rec(3),
       {{"possible-lost-journal", 3, 1536}}},
  };
  for (const Case& c : cases) {
    const Checked got = check_bytes(c.bytes);
    EXPECT_TRUE(got.outcome.read.ok()) << c.what;
    EXPECT_EQ(got.seen, c.want) << c.what;
  }
}

TEST(Check, WhatTheDetailsSay) {
  const std::string h = header();
  // Gives the text of the first finding alone, or an empty string when there is none, so a check
  // that finds nothing fails the comparison instead of reading past the end of details.
  const auto detail = [](const std::string& bytes) {
    const Checked c = check_bytes(bytes);
    return c.details.empty() ? std::string() : c.details.front();
  };
  // The text counts the shift left for the slots that follow: the record takes 7 of its 512 bytes,
  // so they begin 512 - 7 = 505 bytes early.
  EXPECT_EQ(detail(h + live("a") + "short\r\n" + live("b")),
            "the record takes 7 bytes, ending before its slot does; the "
            "slots after it begin 505 bytes before their places");
  // The same 7 bytes with nothing after them are told first as a cut last slot, not as a short
  // record.
  EXPECT_EQ(detail(h + live("a") + "short\r\n"),
            "the last slot is cut short: the file ends 7 bytes into it");
  // Slot 2 begins at 1024, so the SUB is at 1324. The file ends at 2048, which leaves 2048 - 1325
  // = 723 bytes after it: 211 in the same slot and the 512 of the next.
  EXPECT_EQ(
      detail(h + live("a") + live("b").replace(300, 1, "\x1a") + live("c")),
      "a SUB 300 bytes into the slot: the data ends here, and the "
      "723 bytes after it are read by neither program");
  EXPECT_EQ(detail(h + slot("x", 'n', '\x1b', 'n')),
            "the kind flag is 0x1B, not 'y', 'n' or a space");
  // The numbers in the text are slots, not recipe numbers. They agree for slots 2-5 because record
  // i was put in slot i; the copies of records 2 to 5 lie in slots 6-9.
  std::string u = h;
  for (int i : {1, 2, 3, 4, 5, 2, 3, 4, 5}) u += rec(i);
  EXPECT_EQ(detail(u),
            "slots 2-5 are repeated at once in slots 6-9 (4 records, "
            "deleted slots left out): the mark of a purge interrupted "
            "whose journal was then lost; a purge now would keep both "
            "copies. Restore the copy made before that purge");
}

// The same finding in slots in a row is one, for its run of slots, told
// when the run ends; a slot without it, another text or another place in
// the slot ends a run.
TEST(Check, TheSameFindingInSlotsInARowIsOne) {
  const std::string h = header();
  const std::string ok = live("ok");
  // The flags' letters are in lower case, so 'Y' is out of the kind flag's values. It stands 501
  // bytes into the slot: at 1525 in slot 2.
  const std::string bad_kind = slot("k", 'n', 'Y', 'n');
  const std::string zeros(512, '\0');
  // The overload with a count and a character is needed here: "\0" as a C string is empty, and
  // replacing with it would shorten the record by a byte and put the following slots out of step.
  const auto nul_at = [](std::size_t at) {
    return live("n").replace(at, 1, 1, '\0');
  };
  const auto times = [](const std::string& s, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += s;
    return all;
  };
  // Findings come in the order their runs end, not where they begin. In the hole cut short, the
  // last piece has 501 bytes, 0 to 500, so it still holds the favourite flag but neither of the
  // other two: those runs end at slot 2 and are told before the favourite flag's, which goes on to
  // slot 3. In the case out of step, the extra CR moves the second bad flag from 1525 to 1526,
  // another place in its slot, so the two do not join.
  const struct {
    const char* what;
    std::string bytes;
    std::vector<Told> want;
  } cases[] = {
      {"a run", h + ok + times(bad_kind, 3) + ok, {{"kind-flag", 2, 4, 1525}}},
      {"two kinds in each slot of a hole",
       h + times(zeros, 3) + ok,
       {{"nul", 1, 3, 512},
        {"favourite-flag", 1, 3, 1012},
        {"kind-flag", 1, 3, 1013},
        {"deletion-flag", 1, 3, 1014}}},
      {"two kinds taking turns",
       h + bad_kind + nul_at(7) + bad_kind,
       {{"kind-flag", 1, 1, 1013},
        {"nul", 2, 2, 1031},
        {"kind-flag", 3, 3, 2037}}},
      {"a run broken by a good slot",
       h + times(bad_kind, 2) + ok + times(bad_kind, 2),
       {{"kind-flag", 1, 2, 1013}, {"kind-flag", 4, 5, 2549}}},
      {"a run at the end of the file",
       h + ok + times(bad_kind, 2),
       {{"kind-flag", 2, 3, 1525}}},
      {"a run the last slot of which is cut short",
       h + times(zeros, 2) + zeros.substr(0, 501),
       {{"nul", 1, 2, 512},
        {"kind-flag", 1, 2, 1013},
        {"deletion-flag", 1, 2, 1014},
        {"favourite-flag", 1, 3, 1012},
        {"nul", 3, 3, 1536},
        {"truncated", 3, 3, 2037}}},
      {"the same kind in another text",
       h + bad_kind + slot("k", 'n', 'X', 'n'),
       {{"kind-flag", 1, 1, 1013}, {"kind-flag", 2, 2, 1525}}},
      {"the same text at another place in the slot",
       h + nul_at(7) + nul_at(8),
       {{"nul", 1, 1, 519}, {"nul", 2, 2, 1032}}},
      {"a shorter run inside a longer one ends first",
       h + nul_at(7) + slot("k", 'n', 'Y', 'n').replace(7, 1, 1, '\0') +
           nul_at(7),
       {{"kind-flag", 2, 2, 1525}, {"nul", 1, 3, 519}}},
      {"the next slot's the same but out of step",
       h + std::string(bad_kind).insert(505, "\r") + bad_kind,
       {{"kind-flag", 1, 1, 1013},
        {"bare-cr", 1, 1, 1017},
        {"long-record", 1, 1, 1024},
        {"kind-flag", 2, 2, 1526}}},
  };
  for (const auto& c : cases) {
    Checked got = check_bytes(c.bytes);
    EXPECT_TRUE(got.outcome.read.ok()) << c.what;
    // Records alike in a row are a repeat as well, the repeat scan's.
    std::erase_if(got.runs, [](const Told& t) {
      // Looking for part of the name takes out both "lost-journal" and "possible-lost-journal".
      // From here on got.runs no longer matches got.seen index by index.
      return std::get<0>(t).find("lost-journal") != std::string::npos;
    });
    EXPECT_EQ(got.runs, c.want) << c.what;
  }
}

// With a list of slots: the findings of those slots (the header's
// always), as the whole check finds them, each slot counted by the
// stream; the summary theirs; the repeat only when the list takes every
// slot.
TEST(Check, TheSlotsOfAList) {
  // The file mixes a fault in the header, a short record that shifts what follows, a flag out of
  // its values, a stretch of NUL bytes and a last record cut short, so that the lists below fall
  // on slots with and without findings, many of them out of step.
  std::string h = header();
  h[300] = '\x1a';  // a SUB in the header
  const std::string bytes =
      h + live("a") + "short\r\n" + slot("x", 'Y', 'n', 'n') + live("c") +
      std::string(700, '\0') + deleted("d") + live("e").substr(0, 400);
  using Slotted = std::pair<std::string, std::uint64_t>;  // kind, slot
  // The variable may share the namespace's name: lookup of a name before :: passes over variables,
  // so check::check_file still finds the function.
  const auto check = [&](const dbfile::Selection& slots,
                         std::vector<Slotted>* seen) {
    MemFile file(bytes);
    return check::check_file(
        file,
        [&](const check::Finding& f) {
          // Runs are spread out to one entry a slot. A list may take only part of a run, and then
          // the runs of the two checks differ although their findings slot by slot agree.
          for (std::uint64_t i = 0; i < f.run; ++i) {
            seen->emplace_back(check::kind_name(f.kind), *f.slot + i);
          }
        },
        true, 512, slots);
  };
  std::vector<Slotted> whole;
  // An empty selection checks the whole file. This result is the measure for each list below, and
  // the bounds on its slots and findings keep the comparison from passing on next to nothing.
  const check::Outcome all = check({}, &whole);
  ASSERT_TRUE(all.read.ok());
  ASSERT_GE(all.summary.slots, 8u);
  ASSERT_GE(whole.size(), 5u);
  for (const char* list : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "2-3",
                           "4-6", "6-", "1,3,9-", "1-"}) {
    dbfile::Selection slots;
    ASSERT_EQ(slots.set.parse(list), "");
    MemFile file(bytes);
    ASSERT_TRUE(dbfile::find_slots(file, slots.set, &slots.found).ok());
    // A list that names slots beyond the end of the file is left out of the comparison.
    if (slots.found.past_end) continue;
    std::vector<Slotted> want;
    dbfile::SlotSet::Cursor in_list(slots.set);
    for (const Slotted& f : whole) {
      // Slot 0 is the header, whose findings are expected whatever the list says. It is tested
      // first, so the cursor is not asked about a slot that no list here names.
      if (f.second == 0 || in_list.takes(f.second)) want.push_back(f);
    }
    std::vector<Slotted> got;
    const check::Outcome out = check(slots, &got);
    EXPECT_TRUE(out.read.ok()) << list;
    EXPECT_EQ(got, want) << list;
    // The summary names the list it was made for, and has an empty text for "1-", which takes
    // every slot.
    EXPECT_EQ(out.summary.selection, slots.set.every() ? "" : list);
  }
  dbfile::Selection three;
  ASSERT_EQ(three.set.parse("2-3"), "");
  MemFile file(bytes);
  ASSERT_TRUE(dbfile::find_slots(file, three.set, &three.found).ok());
  std::vector<Slotted> got;
  const check::Summary s = check(three, &got).summary;
  // The list takes the short record in slot 2 and the one in slot 3, which counts as live although
  // its favourite flag is out of its values.
  EXPECT_EQ(s.slots, 2u);
  EXPECT_EQ(s.live, 1u);
  EXPECT_EQ(s.other, 1u);  // the short one, too short for its flags

  // The repeat, in the whole file alone.
  std::string lost = header();
  for (int i : {1, 2, 3, 4, 5, 2, 3, 4, 5}) lost += rec(i);
  lost += deleted("gone") + rec(6);
  // The file has 5 + 4 + 2 = 11 slots, so "1-11" names them all, and yet the repeat is expected
  // for the open "1-" alone.
  for (const char* list : {"1-", "1-11", "2-", "6-"}) {
    dbfile::Selection slots;
    ASSERT_EQ(slots.set.parse(list), "");
    MemFile lost_file(lost);
    bool repeat = false;
    check::check_file(
        lost_file,
        [&](const check::Finding& f) {
          repeat = repeat || f.kind == Kind::kLostJournal;
        },
        true, 512, slots);
    EXPECT_EQ(repeat, std::string(list) == "1-") << list;
  }
}

// A read error ends the runs where the check stopped: what was found
// before it is told.
TEST(Check, ARunIsToldUpToAReadError) {
  // Each slot of NUL bytes gives four findings: the NULs and the three flags. None of these runs
  // has met a good slot when the third read fails, so all four are still open and must be told
  // then.
  MemFile file(header() + std::string(512 * 40, '\0'));
  file.fail_at(3, testing_support::FailMode::kOnce, testing_support::Op::kRead);
  std::vector<Told> runs;
  const check::Outcome out = check::check_file(
      file,
      [&](const check::Finding& f) {
        runs.emplace_back(check::kind_name(f.kind), *f.slot,
                          *f.slot + f.run - 1, *f.offset);
      },
      true, 1024);
  EXPECT_EQ(out.read.code(), EIO);
  // This must stop the test if it fails, as runs.front() on an empty vector is undefined.
  ASSERT_EQ(runs.size(), 4u);
  // The run has to end at the last slot the summary counted, whatever number of slots the reads
  // before the failure gave.
  EXPECT_EQ(runs.front(), Told("nul", 1, out.summary.slots, 512));
  EXPECT_GT(out.summary.slots, 1u);
}

// Opened as binary so that CR LF pairs and a SUB arrive unchanged on systems that translate text.
// A file that can't be opened gives an empty string, which the size test in the caller catches.
std::string example_sample() {
  std::ifstream f(DB_EXAMPLE_SAMPLE, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Check, NothingOnFilesThatKeepToTheLayout) {
  const std::string sample = example_sample();
  ASSERT_GT(sample.size(), 512u);
  const std::pair<const char*, std::string> clean[] = {
      {"examples/sp.dat", sample},
      {"samples::layout", samples::layout(300)},
      {"samples::front", samples::front(40)},
      {"nothing deleted", samples::layout(40, false)},
      {"the header alone", header()},
      {"a SUB just after the data", header() + live("a") + "\x1a"},
  };
  for (const auto& [what, bytes] : clean) {
    // The findings must not depend on where a block ends: 1024 bytes cut the file every two slots,
    // while 1 << 18 (256 KiB) takes far more at a time.
    for (const std::size_t block : {std::size_t{1024}, std::size_t{1} << 18}) {
      const Checked c = check_bytes(bytes, block);
      EXPECT_TRUE(c.outcome.read.ok()) << what;
      EXPECT_EQ(c.seen, std::vector<Seen>{}) << what << ", block " << block;
    }
  }
}

// Files that keep to the layout, drawn at random from a small store of
// recipes (so that the same one often comes twice, apart or in a row):
// nothing is found but, now and then, a possible repeat.
TEST(Check, NoAlarmOnRandomFilesThatKeepToTheLayout) {
  // The seed is fixed, so the file number in a failure message leads to the same file in the next
  // run of the same build.
  std::mt19937_64 rng(21);
  const double rates[] = {0, 0.01, 0.1, 0.3};
  int possible = 0;
  for (int n = 0; n < 1000; ++n) {
    const double deleted_rate = rates[rng() % 4];
    std::uniform_real_distribution<double> u(0, 1);
    std::string f = header();
    // From 0 to 300 slots, so a file of the header alone can come up too.
    const auto slots = rng() % 301;
    for (std::uint64_t i = 0; i < slots; ++i) {
      const std::string name = "Recipe no. " + std::to_string(rng() % 300);
      const Form form = rng() % 2 == 0 ? Form::kFull : Form::kCrLf;
      const char favourite = "yn "[rng() % 3];
      // About one slot in twenty is blank. The next test draws a new number, so the deletion rate
      // applies to the slots that are left; a rate of 0 gives no deleted slot, as no draw is below
      // 0.
      if (u(rng) < 0.05) {
        f += blank();
      } else if (u(rng) < deleted_rate) {
        f += deleted(name, form);
      } else {
        f += slot(name, favourite, rng() % 2 == 0 ? 'y' : 'n', 'n', form);
      }
    }
    if (rng() % 3 == 0) f += samples::tail();
    const Checked c = check_bytes(f);
    for (const Seen& s : c.seen) {
      // The count of possible repeats is printed and not tested, since two equal recipes in a row
      // are allowed in these files; a finding of another kind fails.
      EXPECT_EQ(std::get<0>(s), "possible-lost-journal") << "file " << n;
      possible += std::get<0>(s) == "possible-lost-journal" ? 1 : 0;
    }
  }
  std::printf("1000 random files: %d with a possible repeat\n", possible);
}

TEST(Check, Summary) {
  // Slots 1 to 6 in order: live, blank, deleted, live, a deletion flag of 'x', deleted. The blank
  // one counts as spare and the 'x' as other, so the four counts add up to 6.
  const Checked c =
      check_bytes(header() + live("a") + blank() + deleted("b") + live("c") +
                  slot("d", 'n', 'n', 'x') + deleted("e"));
  const check::Summary& s = c.outcome.summary;
  EXPECT_EQ(s.slots, 6u);
  EXPECT_EQ(s.live, 2u);
  EXPECT_EQ(s.deleted, 2u);
  EXPECT_EQ(s.spare, 1u);
  EXPECT_EQ(s.other, 1u);
  // The first deleted slot is 3; the blank slot 2 before it does not count. With nothing deleted
  // the value is 0, which can't be mistaken for a record's slot since slot 0 is the header.
  EXPECT_EQ(s.first_rewritten, 3u);
  EXPECT_EQ(check_bytes(header() + live("a")).outcome.summary.first_rewritten,
            0u);
}

// A record larger than the reader's block (its CRs make it so) is read
// again from the file, and its stray CRs are found where they lie.
TEST(Check, ARecordLargerThanTheBlock) {
  // The CRs alone are nearly three blocks of 1024 bytes. They begin at slot 2's place, 1024, and
  // the long record is told where that slot should have ended, at 1536. The 3000 CRs make one
  // finding, with their number in its text.
  const std::string crs(3000, '\r');
  const Checked c = check_bytes(header() + live("a") + crs + live("b"), 1024);
  EXPECT_EQ(c.seen, (std::vector<Seen>{{"bare-cr", 2, 1024},
                                       {"long-record", 2, 1536}}));
  EXPECT_EQ(c.details.front(),
            "a CR not followed by a LF, the first of 3000 in this record");
}

TEST(Check, AReadErrorIsAFailureToCheck) {
  MemFile file(samples::layout(40));
  file.fail_at(3, testing_support::FailMode::kOnce, testing_support::Op::kRead);
  // The findings are dropped here: what counts is that the failed read comes back in the outcome's
  // read status with its own error code.
  const check::Outcome out = check::check_file(
      file, [](const check::Finding&) {}, true, 1024);
  EXPECT_EQ(out.read.code(), EIO);
}

TEST(Check, TheJournal) {
  testing_support::MemFs fs;
  const std::string bytes = samples::layout(40);
  fs.put("sp.dat", bytes);
  std::optional<check::Finding> f;
  // Opens the file anew by name, because the name is also passed on to find the journal beside it.
  const auto look = [&](const std::string& name) {
    auto file = fs.file(name);
    EXPECT_TRUE(check::journal_finding(fs, *file, name, &f).ok());
  };
  look("sp.dat");
  EXPECT_FALSE(f);

  // A purge cut short: its journal, at its name and, the file renamed,
  // under the old name.
  fs.plan().fail_at(9, testing_support::FailMode::kFromThenOn,
                    testing_support::Op::kWrite);
  // Writes fail from the ninth on, so the purge can neither finish nor write anything more, as if
  // it had been cut off there.
  ASSERT_FALSE(testing_support::purge_in(fs, testing_support::small_tuning())
                   .status.ok());
  fs.plan().fail_at(0, testing_support::FailMode::kNever);
  // These two make sure the cut fell where the test needs it: the journal is in place and the file
  // has already been changed.
  ASSERT_TRUE(fs.exists("sp.dat-journal"));
  ASSERT_NE(fs.data("sp.dat"), bytes);
  look("sp.dat");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::kJournal);
  // The finding concerns the file as a whole, so it carries no slot.
  EXPECT_FALSE(f->slot);
  EXPECT_EQ(f->detail,
            "sp.dat-journal: a purge of this file was interrupted; run "
            "dbpurge to finish it");
  // Kept for the damaged case further down, which needs the start of a real journal.
  const std::string journal = fs.data("sp.dat-journal");
  // Stands for a rename: the half-purged bytes move to other.dat while the journal stays at
  // sp.dat-journal, and the check of other.dat must still report it.
  fs.put("other.dat", fs.data("sp.dat"));
  fs.unlink("sp.dat");
  look("other.dat");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::kJournal);

  // Anything at the journal's name that is not a whole journal.
  fs.put("sp.dat", bytes);
  // Keeps at most the first 1000 bytes, so the journal begins as a real one does but is not whole,
  // and the finding must change from an interrupted purge to a damaged journal.
  fs.put("sp.dat-journal", journal.substr(0, 1000));
  look("sp.dat");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::kJournalDamaged);
  // The expected text is built by the journal's own function, so the check must word a damaged
  // journal as that function does, after the journal's name.
  EXPECT_EQ(f->detail,
            "sp.dat-journal: " + journal::refusal::damaged("sp.dat"));
}

}  // namespace
