// Seeded random files, and the shared samples, run through the
// reader, the purge, the listing and the check, and compared with the
// plain model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "check/file_check.h"
#include "dbfile/record_stream.h"
#include "list/listing.h"
#include "purge/purge.h"
#include "tests/db_builder.h"
#include "tests/integrity.h"
#include "tests/mem_file.h"
#include "tests/model.h"
#include "tests/purge_run.h"
#include "tests/samples.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::MemFile;
using testing_support::slot;

using testing_support::MemFs;
using testing_support::purge_in;
using testing_support::StringSink;

// One way of reading the same bytes: check_all() hands both numbers to the reader, the purge, the
// check and the listing, and no answer may depend on them.
struct Setting {
  std::size_t block;
  std::size_t reads;  // longest read (0: any)
};

using Findings = std::set<std::pair<std::string, std::uint64_t>>;

// What dbcheck must find about the layout, by kind and slot, from the
// model's slots and the bytes they came from.
Findings layout_findings(const std::string& file) {
  // Header findings go under slot 0, records count from 1. As this is a set, three stray CRs in
  // one slot leave a single finding.
  Findings f;
  const std::string head = file.substr(0, 512);
  if (file.size() < 512) f.insert({"header-short", 0});
  if (head.find('\x1a') != std::string::npos) f.insert({"header-sub", 0});
  const std::size_t lf = head.find('\n');
  // An LF as the header's last byte, at 511, is where a line end belongs; only an earlier one is a
  // finding.
  if (lf != std::string::npos && lf < 511) f.insert({"header-lf", 0});
  if (lf == std::string::npos && head.find('\r') != std::string::npos) {
    f.insert({"header-cr", 0});
  }
  const std::vector<model::Record> recs = model::slots(file);
  bool cut_by_sub = false;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const model::Record& r = recs[i];
    const std::uint64_t slot = i + 1;
    // The bytes as they lie in the file, needed because r.chars has lost its CRs: "ab\rc\n" is
    // five bytes here but "abc\n" there.
    const std::string raw = file.substr(r.begin, r.end - r.begin);
    const bool lf_end = !r.chars.empty() && r.chars.back() == '\n';
    const std::string chars =
        lf_end ? r.chars.substr(0, r.chars.size() - 1) : r.chars;
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] == '\r' && (k + 1 == raw.size() || raw[k + 1] != '\n')) {
        f.insert({"bare-cr", slot});
      }
    }
    // A record that is only "\n" has no byte before its LF, so the size is tested first. With 511
    // characters a lone LF still fills a 512-byte slot, hence a kind of its own.
    if (lf_end && (raw.size() < 2 || raw[raw.size() - 2] != '\r')) {
      f.insert({chars.size() == 511 ? "bare-lf-511" : "bare-lf", slot});
    }
    if (raw.find('\0') != std::string::npos) f.insert({"nul", slot});
    const char* const flags[] = {"favourite-flag", "kind-flag",
                                 "deletion-flag"};
    for (std::size_t k = 0; k < 3; ++k) {
      // The line end is already off `chars`, so an LF at a flag's place is not taken for a flag. A
      // record of 502 characters has the first two flags and no third.
      if (500 + k >= chars.size()) break;
      const char c = chars[500 + k];
      if (c != 'y' && c != 'n' && c != ' ') f.insert({flags[k], slot});
    }
    if (raw.size() == 512) continue;
    // With no LF, fewer than 512 characters and bytes still to come, only a SUB can have ended the
    // record. This has to be asked before the length cases below, which would call it a short
    // record.
    if (!lf_end && r.chars.size() < 512 && r.end < file.size()) {
      f.insert({"sub-in-slot", slot});
      cut_by_sub = true;
    } else if (r.end >= file.size() && raw.size() < 512) {
      // Any record under 512 bytes that reaches the end of the file counts as truncated, even one
      // with its LF: a final "abc\n" lands here, not under short-record.
      f.insert({"truncated", slot});
    } else {
      f.insert({raw.size() < 512 ? "short-record" : "long-record", slot});
    }
  }
  const std::size_t end = model::data_end(file);
  // The byte at `end` is the SUB itself, hence the 1 taken off: a SUB at 1024 in a file of 1537
  // bytes leaves 512 after it, just enough. Testing `end` against the size first keeps the
  // unsigned subtraction from wrapping.
  if (!cut_by_sub && end < file.size() && file.size() - end - 1 >= 512) {
    f.insert({"data-after-sub", recs.size() + 1});
  }
  return f;
}

// Everything the model says about `bytes`, checked; returns what failed.
std::string check_all(const std::string& bytes, const Setting& s) {
  // The reader from the first slot on, record by record.
  {
    MemFile file(bytes);
    file.limit_reads(s.reads);
    dbfile::RecordReader reader(file, 512, s.block);
    const std::vector<model::Record> want = model::records(bytes, 512);
    std::size_t i = 0;
    dbfile::Record rec;
    while (reader.read(&rec)) {
      if (i == want.size()) return "reader: a record too many";
      const model::Record& m = want[i++];
      // The reader gives the line end as a flag, the model as a final LF, so it is put back before
      // comparing.
      const std::string chars =
          std::string(rec.chars) + (rec.line_end ? "\n" : "");
      if (chars != m.chars || rec.begin != m.begin || rec.end != m.end) {
        return "reader: record " + std::to_string(i) + " differs";
      }
    }
    // A read error also ends the loop, so the status is needed to tell it from the end of the
    // data.
    if (i != want.size() || !reader.status().ok())
      return "reader: records missing";
  }
  // The purge, and a second one.
  {
    MemFs fs;
    fs.put(testing_support::kDb, bytes);
    fs.shared().read_limit = s.reads;
    const purge::Tuning tuning = testing_support::small_tuning(s.block);
    if (!purge_in(fs, tuning).status.ok()) return "purge failed";
    std::string err =
        integrity::check_purged(bytes, fs.data(testing_support::kDb));
    if (!err.empty()) return "purge: " + err;
    // The one name that may remain is the data file's own.
    if (fs.names().size() != 1) return "purge left a journal";
    const std::string once = fs.data(testing_support::kDb);
    purge_in(fs, tuning);
    if (fs.data(testing_support::kDb) != once)
      return "purge twice differs from once";
  }
  // The check of the layout (the repeats have their own tests).
  {
    MemFile file(bytes);
    file.limit_reads(s.reads);
    Findings got;
    const check::Outcome out = check::check_file(
        file,
        [&](const check::Finding& f) {
          const std::string kind(check::kind_name(f.kind));
          // layout_findings() never predicts these, so they would count as wrongly found. Leaving
          // here also comes before the slot is dereferenced.
          if (kind.find("lost-journal") != std::string::npos) return;
          // A finding may cover several slots, while the model names each: slot 3 with a run of 4
          // becomes 3, 4, 5 and 6.
          for (std::uint64_t n = 0; n < f.run; ++n) {  // each slot of a run
            got.insert({kind, *f.slot + n});
          }
        },
        true, s.block);
    if (!out.read.ok()) return "check failed";
    const Findings want = layout_findings(bytes);
    if (got != want) {
      std::string err = "check:";
      for (const auto& [kind, slot] : want) {
        if (got.count({kind, slot}) == 0) {
          err += " missed " + kind + " in slot " + std::to_string(slot) + ";";
        }
      }
      for (const auto& [kind, slot] : got) {
        if (want.count({kind, slot}) == 0) {
          err += " found " + kind + " in slot " + std::to_string(slot) + ";";
        }
      }
      return err;
    }
    if (out.summary.slots != model::slots(bytes).size()) {
      return "check: wrong number of slots";
    }
  }
  // The listing.
  {
    MemFile file(bytes);
    file.limit_reads(s.reads);
    StringSink sink;
    io::BufferedWriter out(sink, 1000, false);
    const list::Outcome r = list::list_file(file, out, s.block);
    if (!r.read.ok() || !r.write.ok()) return "listing failed";
    if (r.slots != model::slots(bytes).size())
      return "listing: wrong number of lines";
    // Nothing here flushes `out`, so this also demands that list_file() has pushed its last bytes
    // to the sink.
    if (sink.text != model::listing(bytes)) return "listing differs";
  }
  return {};
}

// Blocks of 1500 are no multiple of 512, so slots straddle their edges; reads of 1 byte and of 37
// make each block fill up from many pieces.
constexpr Setting kSettings[] = {
    {512, 0}, {1024, 37}, {1500, 1}, {4096, 700}, {os::kDefaultBlockSize, 0}};

// Every choice comes from one seeded engine, in the order of the calls, so adding or moving a draw
// changes all the files that follow from a seed. Another standard library may also give other
// files, since the distribution's results are not fixed by the standard.
class RandomFiles {
 public:
  explicit RandomFiles(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. `n` must be at least 1, as 0 would wrap to the largest value.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // A file that keeps to the layout, of up to 40 slots.
  std::string layout() {
    std::string f = header();
    const char flags[] = {'y', 'n', ' ', 'Y', 'x'};
    const std::size_t n = below(41);
    for (std::size_t i = 0; i < n; ++i) {
      const Form form = below(2) == 0 ? Form::kFull : Form::kCrLf;
      switch (below(4)) {
        case 0: f += deleted("d" + std::to_string(i), form); break;
        case 1: f += blank(); break;
        // Half the slots on average. The third flag may come out as 'y', so these include deleted
        // records too, while 'Y' and 'x' are flag findings that must not delete.
        default:
          f += slot("r" + std::to_string(i), flags[below(5)], flags[below(5)],
                    flags[below(5)], form);
      }
    }
    if (below(3) == 0)
      f += "\x1a"
           "tail\r\n";
    return f;
  }

  // One that does not: stray CR and LF, SUB and NUL inside, bytes gone,
  // cut short, the header broken too.
  std::string messy() {
    std::string f = layout();
    const std::size_t changes = 1 + below(8);
    // An erase or a cut may leave nothing, which ends the changes early.
    for (std::size_t k = 0; k < changes && !f.empty(); ++k) {
      // May equal the size, one past the last byte: insert, erase and resize accept that, and only
      // the overwrite below has to guard against it.
      const std::size_t at = below(f.size() + 1);
      switch (below(8)) {
        case 0: f.insert(at, "\r"); break;
        case 1: f.insert(at, "\n"); break;
        case 2: f.insert(at, "\r\n"); break;
        case 3: f.insert(at, "\x1a"); break;
        // Built by count, since a plain "\0" literal would be taken as an empty string.
        case 4: f.insert(at, std::string(1, '\0')); break;
        case 5: f.erase(at, below(600)); break;  // a short slot
        case 6: f.resize(at); break;             // cut short
        default:
          if (at < f.size()) f[at] = static_cast<char>(below(256));
      }
    }
    return f;
  }

 private:
  std::mt19937 rng_;
};

TEST(Property, RandomFilesMatchTheModel) {
  int layout_files = 0, messy_files = 0;
  for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
    RandomFiles gen(seed);
    const bool messy = seed % 2 == 0;
    const std::string bytes = messy ? gen.messy() : gen.layout();
    // Drawn from the same generator after the file, so the seed alone brings back both the bytes
    // and the setting.
    const Setting& s = kSettings[gen.below(std::size(kSettings))];
    (messy ? messy_files : layout_files)++;
    const std::string err = check_all(bytes, s);
    ASSERT_EQ(err, "") << "seed " << seed << ", block " << s.block
                       << ", reads of " << s.reads << ", " << bytes.size()
                       << " bytes";
  }
  std::printf("%d files that follow the layout, %d that do not\n", layout_files,
              messy_files);
}

TEST(BadInput, TruncatedAtEveryOffset) {
  // The SUB stands in a literal of its own because the 'e' of "end" would otherwise be read as
  // part of the hex escape. The whole is 3076 bytes: the header, five slots, the SUB and three
  // more.
  const std::string sample = header() + live("a") + deleted("b", Form::kCrLf) +
                             live("c", Form::kCrLf) + deleted("d") + live("e") +
                             "\x1a"
                             "end";
  for (std::size_t len = 0; len <= sample.size(); ++len) {
    for (const Setting& s : {kSettings[0], kSettings[2]}) {
      ASSERT_EQ(check_all(sample.substr(0, len), s), "") << "cut at " << len;
    }
  }
}

TEST(BadInput, SamplesMatchTheModel) {
  for (const samples::Sample& c : samples::all()) {
    for (const Setting& s : kSettings) {
      EXPECT_EQ(check_all(c.bytes, s), "") << c.what << ", block " << s.block;
    }
  }
}

}  // namespace
