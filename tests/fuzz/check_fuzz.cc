// dbcheck's check on any bytes, in any block size, with short reads: it
// ends, its findings come in slot order (a run of slots by its last) and
// lie in the file, it counts the model's slots, and a lost journal's mark
// it reports is one: the kept records of its two copies (deleted slots
// left out) are the same, not all blank, at once or with blank records,
// then pieces a misaligned read cuts, between them, and the first copy ends
// before the first record flagged deleted.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check/file_check.h"
#include "dbfile/record_stream.h"
#include "journal/lost_mark.h"
#include "tests/fuzz/check.h"
#include "tests/mem_file.h"
#include "tests/model.h"

namespace {

bool blank(const std::string& chars) {
  const std::size_t n =
      !chars.empty() && chars.back() == '\n' ? chars.size() - 1 : chars.size();
  // Spaces, or NULs alone (a sparse file's hole).
  const std::string body = chars.substr(0, n);
  return body.find_first_not_of(' ') == std::string::npos ||
         body.find_first_not_of('\0') == std::string::npos;
}

// The mark found in `bytes`, checked against the model's records.
void check_mark(const std::string& bytes, const journal::Mark& r) {
  const std::vector<model::Record> recs = model::slots(bytes);
  std::uint64_t first_deleted = recs.size() + 1;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].deleted()) {
      first_deleted = i + 1;
      break;
    }
  }
  // The kept records, by slot, in the given range.
  const auto kept = [&](std::uint64_t from, std::uint64_t to) {
    std::vector<std::string> out;
    for (std::uint64_t s = from; s <= to && s <= recs.size(); ++s) {
      if (!recs[s - 1].deleted()) out.push_back(recs[s - 1].chars);
    }
    return out;
  };
  FUZZ_CHECK(r.run >= 1, "a mark of no records");
  FUZZ_CHECK(r.first_begin_slot <= r.first_end_slot &&
                 r.first_end_slot < r.second_begin_slot &&
                 r.second_begin_slot <= r.second_end_slot &&
                 r.second_end_slot <= recs.size(),
             "the copies' slots out of order");
  FUZZ_CHECK(r.first_end_slot < first_deleted,
             "the first copy ends after a deleted record");
  const std::vector<std::string> first =
      kept(r.first_begin_slot, r.first_end_slot);
  const std::vector<std::string> second =
      kept(r.second_begin_slot, r.second_end_slot);
  FUZZ_CHECK(first.size() == r.run && first == second, "the two copies differ");
  FUZZ_CHECK(!std::all_of(first.begin(), first.end(),
                          [](const std::string& c) { return blank(c); }),
             "a run of blank records taken");
  FUZZ_CHECK(recs[r.second_begin_slot - 1].begin == r.second_begin,
             "the second copy's offset");
  const std::vector<std::string> between =
      kept(r.first_end_slot + 1, r.second_begin_slot - 1);
  FUZZ_CHECK(r.torn == (r.pieces > 0) &&
                 r.pieces <= journal::LostMark::kMaxPieces &&
                 between.size() == r.blank_between + r.pieces,
             "records between the copies");
  // The blank records first, then the pieces: all but the last 512
  // characters without a LF (what a misaligned read cuts), none blank.
  for (std::size_t i = 0; i < between.size(); ++i) {
    const std::string& c = between[i];
    if (i < r.blank_between) {
      FUZZ_CHECK(blank(c), "a record between taken as blank");
      continue;
    }
    FUZZ_CHECK(!blank(c), "a blank record taken as a piece");
    FUZZ_CHECK(i + 1 == between.size() ||
                   (c.size() == 512 && c.find('\n') == std::string::npos),
               "a piece that a misaligned read does not cut");
  }
  FUZZ_CHECK(r.second_begin_slot - r.first_end_slot - 1 == between.size() ||
                 r.blank_between == 0,
             "deleted records before the second copy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto block = in.ConsumeIntegralInRange<std::size_t>(1, 5000);
  const auto reads = in.ConsumeIntegralInRange<std::size_t>(0, 1100);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  testing_support::MemFile file(bytes);
  file.limit_reads(reads);
  std::uint64_t last_slot = 0;
  const check::Outcome out = check::check_file(
      file,
      [&](const check::Finding& f) {
        if (!f.slot) return;
        // A run of slots is told when it ends: by its last slot.
        const std::uint64_t last = *f.slot + f.run - 1;
        FUZZ_CHECK(f.run >= 1 && (last >= last_slot ||
                                  f.kind == check::Kind::kLostJournal ||
                                  f.kind == check::Kind::kPossibleLostJournal),
                   "findings out of slot order");
        last_slot = std::max(last_slot, last);
        FUZZ_CHECK(f.offset && *f.offset + (f.run - 1) * 512 <= bytes.size(),
                   "a finding outside the file");
        FUZZ_CHECK(!f.detail.empty(), "a finding without a word");
      },
      true, block);
  FUZZ_CHECK(out.read.ok(), "read error on a file that cannot fail");
  FUZZ_CHECK(out.summary.slots == model::slots(bytes).size(),
             "slots miscounted");

  testing_support::MemFile again(bytes);
  again.limit_reads(reads);
  dbfile::RecordReader reader(again, 512, block);
  journal::LostMark mark(again);
  dbfile::Record rec;
  while (reader.read(&rec)) mark.add(rec);
  FUZZ_CHECK(mark.finish().ok(), "read error on a file that cannot fail");
  if (const auto& r = mark.found()) check_mark(bytes, *r);
  return 0;
}
