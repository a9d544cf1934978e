#include "check/file_check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/runs.h"
#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "dbfile/slot_pass.h"
#include "journal/lost_mark.h"
#include "os/read_fully.h"
#include "text/plural.h"

namespace check {
namespace {

using dbfile::kCR;
using dbfile::kHeaderSize;
using dbfile::kLF;
using dbfile::kSlotSize;
using dbfile::kSUB;
using dbfile::Record;
using dbfile::RecordReader;
using io::Status;
using os::File;

using text::plural;

std::string bytes(std::uint64_t n) { return plural(n, "byte", "bytes"); }

// A flag's byte as a reader can see it: 'Y' (0x59), or 0x00.
std::string shown_byte(unsigned char c) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", c);
  if (c > 0x20 && c < 0x7f)
    return std::string("'") + static_cast<char>(c) + "' (" + hex + ")";
  return hex;
}

// The header must read back, as a record, as exactly bytes 0-511: no
// SUB, and either its first LF at byte 511 (CRs before it are dropped and
// do no harm) or no LF and no CR at all.
void check_header(const std::string& h, std::uint64_t size,
                  const Report& report) {
  if (size < kHeaderSize) {
    report({Kind::kHeaderShort, 0, size,
            "the file is " + bytes(size) +
                " long, shorter than its 512-byte header: it holds no "
                "slots"});
  }
  std::vector<Finding> found;
  const std::size_t sub = h.find(kSUB);
  if (sub != std::string::npos) {
    found.push_back({Kind::kHeaderSub, 0, sub,
                     "a SUB in the header: a program that reads the header "
                     "as a record sees no slots at all"});
  }
  const std::size_t lf = h.find(kLF);
  if (lf != std::string::npos && lf + 1 < kHeaderSize) {
    found.push_back({Kind::kHeaderLf, 0, lf,
                     "a LF in the header before byte 511: a program that "
                     "reads the header as a record sees slot 1 begin at "
                     "byte " +
                         std::to_string(lf + 1) + ", not 512"});
  } else if (lf == std::string::npos) {
    const std::size_t cr = h.find(kCR);
    if (cr != std::string::npos) {
      found.push_back({Kind::kHeaderCr, 0, cr,
                       "a CR in a header that ends in no LF: read as a "
                       "record, the header runs on past byte 511"});
    }
  }
  std::sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) {
    return *a.offset < *b.offset;
  });
  for (const Finding& f : found) report(f);
}

// What a record's bytes hold beyond its characters: its CRs, NULs, the
// line end's form and where its flags lie.
struct Bytes {
  std::uint64_t bare_crs = 0;
  std::uint64_t first_bare_cr = 0;
  std::uint64_t nuls = 0;
  std::uint64_t first_nul = 0;
  bool lf_after_cr = false;
  std::uint64_t flag_at[3] = {};  // positions 500-502, where it has them

  void scan(std::string_view piece, std::uint64_t at) {
    for (const char c : piece) {
      if (after_cr_ && c != kLF) note_bare_cr(cr_at_);
      if (c == kCR) {
        after_cr_ = true;
        cr_at_ = at++;
        continue;
      }
      if (c == kLF) lf_after_cr = after_cr_;
      after_cr_ = false;
      if (c == '\0' && nuls++ == 0) first_nul = at;
      if (chars_ >= dbfile::kFavouritePos && chars_ <= dbfile::kDeletionPos) {
        flag_at[chars_ - dbfile::kFavouritePos] = at;
      }
      ++chars_;
      ++at;
    }
  }
  // After the last piece: a CR at the very end is followed by nothing.
  void end() {
    if (after_cr_) note_bare_cr(cr_at_);
    after_cr_ = false;
  }

 private:
  void note_bare_cr(std::uint64_t at) {
    if (bare_crs++ == 0) first_bare_cr = at;
  }
  bool after_cr_ = false;
  std::uint64_t cr_at_ = 0;
  std::uint64_t chars_ = 0;
};

// Reads the slots, finding for each what the layout does not allow, and
// feeds the look for a lost journal's mark.
class SlotCheck {
 public:
  SlotCheck(File& file, std::uint64_t size, const Report& report,
            bool look_for_repeat, io::Progress& progress)
      : file_(file),
        size_(size),
        report_(report),
        look_for_repeat_(look_for_repeat),
        progress_(progress),
        mark_(file) {}

  Status run(std::size_t block_size, const dbfile::Selection& slots,
             Summary* summary) {
    n_ = slots.found.first - 1;
    Status failed;
    const dbfile::Pass pass = dbfile::each_slot_of(
        file_, slots.set, slots.found,
        [&](const RecordReader& reader, const Record& rec, bool taken) {
          ++n_;
          if (!taken) {
            flush_length(true);
            return true;
          }
          Status st = slot(reader, rec, summary);
          if (st.ok()) return true;
          failed = std::move(st);
          return false;
        },
        block_size, progress_);
    if (!failed.ok()) return failed;
    if (!pass.read.ok()) return pass.read;
    flush_length(false);
    // Stopped after the selection's last slot: the end of the data unseen.
    if (n_ == slots.set.last()) return {};
    after_data(n_, pass.end);
    if (look_for_repeat_) {
      Status st = mark_.finish();
      if (!st.ok()) return st;
      if (const auto& found = mark_.found()) report_(mark_finding(*found));
    }
    return {};
  }

 private:
  Status slot(const RecordReader& reader, const Record& rec, Summary* summary) {
    ++summary->slots;
    const std::uint64_t n = n_;
    flush_length(true);
    count_flags(rec, n, summary);
    if (look_for_repeat_) mark_.add(rec);

    // The two forms the layout allows, 512 characters or 510 and CR LF,
    // are passed with a look for NULs and at the flags.
    const std::uint64_t size = rec.end - rec.begin;
    const bool full =
        size == kSlotSize && !rec.line_end && rec.chars.size() == kSlotSize;
    const bool crlf = size == kSlotSize && rec.line_end &&
                      rec.chars.size() == kSlotSize - 2 &&
                      ends_in_cr_lf(reader, rec);
    if ((full || crlf) && rec.chars.find('\0') == std::string_view::npos &&
        flags_in_values(rec)) {
      return {};
    }

    if (full && rec.chars == found_in_) {
      // The characters of the last full slot with findings (a hole is
      // millions of these): its findings, where this slot lies.
      for (Finding& f : found_) {
        f.slot = n;
        *f.offset += rec.begin - found_in_begin_;
      }
      found_in_begin_ = rec.begin;
      for (const Finding& f : found_) report_(f);
      return {};
    }
    found_.clear();
    found_in_.clear();
    Bytes b;
    if (full || crlf) {
      const char* p = rec.chars.data();
      const char* nul = std::find(p, p + rec.chars.size(), '\0');
      b.first_nul = rec.begin + static_cast<std::uint64_t>(nul - p);
      b.nuls = static_cast<std::uint64_t>(
          std::count(rec.chars.begin(), rec.chars.end(), '\0'));
      for (std::uint64_t i = 0; i < 3; ++i) {
        b.flag_at[i] = rec.begin + dbfile::kFavouritePos + i;
      }
      b.lf_after_cr = crlf;
    } else {
      Status st = scan_bytes(reader, rec, &b);
      if (!st.ok()) return st;
    }

    if (b.bare_crs > 0) {
      found_.push_back({Kind::kBareCr, n, b.first_bare_cr,
                        b.bare_crs == 1
                            ? "a CR not followed by a LF"
                            : "a CR not followed by a LF, the first of " +
                                  std::to_string(b.bare_crs) +
                                  " in this record"});
    }
    if (rec.line_end && !b.lf_after_cr) {
      if (rec.chars.size() == kSlotSize - 1) {
        found_.push_back({Kind::kBareLf511, n, rec.end - 1,
                          "511 characters and a LF without a CR: a program "
                          "that writes each LF as CR LF makes the slot 513 "
                          "bytes"});
      } else {
        found_.push_back(
            {Kind::kBareLf, n, rec.end - 1, "a LF without a CR before it"});
      }
    }
    if (b.nuls > 0) {
      found_.push_back({Kind::kNul, n, b.first_nul,
                        b.nuls == 1
                            ? "a NUL byte"
                            : "a NUL byte, the first of " +
                                  std::to_string(b.nuls) + " in this record"});
    }
    check_flags(rec, n, b);
    std::stable_sort(found_.begin(), found_.end(),
                     [](const Finding& x, const Finding& y) {
                       return *x.offset < *y.offset;
                     });
    for (const Finding& f : found_) report_(f);
    if (full) {
      found_in_.assign(rec.chars);
      found_in_begin_ = rec.begin;
    }
    // Its length last: where it ends.
    check_length(rec, n, size);
    return {};
  }

  // Whether the three flags of a whole record are each 'y', 'n' or a
  // space.
  static bool flags_in_values(const Record& rec) {
    for (std::size_t pos = dbfile::kFavouritePos; pos <= dbfile::kDeletionPos;
         ++pos) {
      const char c = rec.chars[pos];
      if (c != dbfile::kYes && c != dbfile::kNo && c != dbfile::kSpace) {
        return false;
      }
    }
    return true;
  }

  static bool ends_in_cr_lf(const RecordReader& reader, const Record& rec) {
    std::string_view end;
    return reader.bytes(rec.end - 2, rec.end, &end) && end[0] == kCR;
  }

  // A record that is not one of the two forms: byte by byte, from the
  // reader's block where it holds them (always, unless the record's CRs
  // make it larger than the block), else from the file.
  Status scan_bytes(const RecordReader& reader, const Record& rec, Bytes* b) {
    std::string_view all;
    if (reader.bytes(rec.begin, rec.end, &all)) {
      b->scan(all, rec.begin);
    } else {
      constexpr std::size_t kPiece = std::size_t{64} * 1024;
      std::string piece(kPiece, '\0');
      std::size_t got = 0;
      for (std::uint64_t at = rec.begin; at < rec.end; at += got) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(kPiece, rec.end - at));
        Status st = os::read_fully(file_, at, piece.data(), n, &got);
        if (!st.ok()) return st;
        b->scan(std::string_view(piece).substr(0, got), at);
        if (got < n) return Status::from_errno(EIO);  // it shrank
      }
    }
    b->end();
    return {};
  }

  static void count_flags(const Record& rec, std::uint64_t n,
                          Summary* summary) {
    switch (rec.at(dbfile::kDeletionPos)) {
      case dbfile::kYes:
        ++summary->deleted;
        if (summary->first_rewritten == 0) summary->first_rewritten = n;
        break;
      case dbfile::kNo: ++summary->live; break;
      case dbfile::kSpace: ++summary->spare; break;
      default: ++summary->other; break;
    }
  }

  // Each flag the record has (a record too short for them is a short
  // record) must be 'y', 'n' or a space.
  void check_flags(const Record& rec, std::uint64_t n, const Bytes& b) {
    static constexpr struct {
      Kind kind;
      const char* name;
    } kFlags[] = {{Kind::kFavouriteFlag, "favourite"},
                  {Kind::kKindFlag, "kind"},
                  {Kind::kDeletionFlag, "deletion"}};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t pos = dbfile::kFavouritePos + i;
      if (pos >= rec.chars.size()) break;
      const auto c = static_cast<unsigned char>(rec.chars[pos]);
      if (c == dbfile::kYes || c == dbfile::kNo || c == dbfile::kSpace) {
        continue;
      }
      found_.push_back({kFlags[i].kind, n, b.flag_at[i],
                        std::string("the ") + kFlags[i].name + " flag is " +
                            shown_byte(c) + ", not 'y', 'n' or a space"});
    }
  }

  // A record of another size than its slot: where it ends, and (sent
  // once the next record is read) what that does to the slots after it.
  void check_length(const Record& rec, std::uint64_t n, std::uint64_t size) {
    // A slot's 512 bytes, whatever ended them (a SUB just after them
    // starts the next slot).
    if (size == kSlotSize) return;
    const bool at_file_end = rec.end >= size_;
    if (!rec.line_end && rec.chars.size() < dbfile::kMaxRecord &&
        !at_file_end) {
      // Only a SUB ends a record early without a LF; it is not consumed.
      const std::uint64_t after = size_ - rec.end - 1;
      ended_inside_slot_ = true;
      report_({Kind::kSubInSlot, n, rec.end,
               "a SUB " + bytes(size) +
                   " into the slot: the data ends here, and the " +
                   bytes(after) + " after it are read by neither program"});
      return;
    }
    if (at_file_end && size < kSlotSize) {
      report_({Kind::kTruncated, n, rec.end,
               "the last slot is cut short: the file ends " + bytes(size) +
                   " into it"});
      return;
    }
    const bool is_short = size < kSlotSize;
    pending_ = Finding{is_short ? Kind::kShortRecord : Kind::kLongRecord, n,
                       is_short ? rec.end - 1 : rec.begin + kSlotSize,
                       std::string("the record takes ") + bytes(size) +
                           (is_short ? ", ending before its slot does"
                                     : ", more than its slot")};
    pending_shift_ = static_cast<std::int64_t>(rec.end) -
                     static_cast<std::int64_t>((n + 1) * kSlotSize);
  }

  // Sends the length finding held back for the slot before, saying where
  // the slots after it begin, if there are any.
  void flush_length(bool more) {
    if (!pending_) return;
    Finding f = std::move(*pending_);
    pending_.reset();
    if (more) {
      const std::uint64_t d = static_cast<std::uint64_t>(
          pending_shift_ < 0 ? -pending_shift_ : pending_shift_);
      f.detail += pending_shift_ == 0
                      ? "; the slots after it are back in their places"
                      : "; the slots after it begin " + bytes(d) +
                            (pending_shift_ < 0 ? " before" : " after") +
                            " their places";
    }
    report_(f);
  }

  // A SUB at a slot's start ends the data as the layout allows; whole
  // slots after it are records that neither program sees.
  void after_data(std::uint64_t slots, std::uint64_t data_end) {
    if (data_end >= size_ || ended_inside_slot_) return;
    const std::uint64_t after = size_ - data_end - 1;
    if (after < kSlotSize) return;
    report_({Kind::kDataAfterSub, slots + 1, data_end,
             "a SUB ends the data at the start of this slot, and the " +
                 bytes(after) + " after it (" +
                 plural(after / kSlotSize, "whole slot", "whole slots") +
                 ") are read by neither program"});
  }

  Finding mark_finding(const journal::Mark& r) const {
    std::string d = r.where() + " (" + plural(r.run, "record", "records") +
                    ", deleted slots left out)";
    if (r.torn) {
      d += (r.pieces == 1 ? ", slot " + std::to_string(r.torn_slot)
                          : ", slots " + std::to_string(r.torn_slot) + "-" +
                                std::to_string(r.torn_slot + r.pieces - 1)) +
           " between them matching neither (what a write cut short, or "
           "records not 512 bytes apart, leave)";
    }
    if (r.signature()) {
      d += ": the mark of a purge interrupted whose journal was then lost; "
           "a purge now would keep both copies. Restore the copy made "
           "before that purge";
    } else {
      d += ": a recipe stored twice, or a purge interrupted whose journal "
           "was then lost; look before a purge";
    }
    return {r.signature() ? Kind::kLostJournal : Kind::kPossibleLostJournal,
            r.second_begin_slot, r.second_begin, d};
  }

  File& file_;
  std::uint64_t size_;
  const Report& report_;
  bool look_for_repeat_;
  io::Progress& progress_;
  journal::LostMark mark_;
  std::vector<Finding> found_;
  // The characters of the full slot whose findings found_ holds, and
  // where it begins; empty when found_ holds another slot's.
  std::string found_in_;
  std::uint64_t found_in_begin_ = 0;
  std::optional<Finding> pending_;
  std::int64_t pending_shift_ = 0;
  bool ended_inside_slot_ = false;  // at a SUB, told as sub-in-slot
  std::uint64_t n_ = 0;             // the slot last read
};

}  // namespace

Outcome check_file(File& file, const Report& report, bool look_for_repeat,
                   std::size_t block_size, const dbfile::Selection& slots,
                   io::Progress& progress) {
  Outcome out;
  os::FileFacts facts;
  out.read = file.facts(&facts);
  if (!out.read.ok()) return out;
  std::string header(kHeaderSize, '\0');
  std::size_t got = 0;
  out.read = os::read_fully(file, 0, header.data(), kHeaderSize, &got);
  if (!out.read.ok()) return out;
  header.resize(got);
  RunJoiner runs(report);
  const Report joined = [&runs](const Finding& f) { runs.add(f); };
  check_header(header, facts.size, joined);
  progress.expect(dbfile::bytes_to_read(slots, facts.size));
  SlotCheck check(file, facts.size, joined,
                  look_for_repeat && slots.set.every(), progress);
  if (!slots.set.every()) out.summary.selection = slots.set.text();
  out.read = check.run(block_size, slots, &out.summary);
  runs.finish();  // what was found before a read error too
  return out;
}

}  // namespace check
