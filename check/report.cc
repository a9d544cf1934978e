/*
 * Writes findings and the closing summary one line at a time, as plain text or JSON Lines. The
 * counts that finding() keeps feed the two later steps: end_findings() tells how many the limit
 * held back, and summary() gives the totals. So findings come first, then end_findings(), then
 * summary(), which main leaves out when the read failed.
 */
#include "check/report.h"

#include <string>

#include "text/json_string.h"
#include "text/plural.h"

namespace check {

using text::json_string;
using text::plural;

// Both formats print these names, and scripts match on them. With no default case, compilers can
// warn when a new kind lacks its name.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kHeaderShort: return "header-short";
    case Kind::kHeaderSub: return "header-sub";
    case Kind::kHeaderLf: return "header-lf";
    case Kind::kHeaderCr: return "header-cr";
    case Kind::kShortRecord: return "short-record";
    case Kind::kLongRecord: return "long-record";
    case Kind::kBareCr: return "bare-cr";
    case Kind::kBareLf: return "bare-lf";
    case Kind::kBareLf511: return "bare-lf-511";
    case Kind::kNul: return "nul";
    case Kind::kSubInSlot: return "sub-in-slot";
    case Kind::kDataAfterSub: return "data-after-sub";
    case Kind::kTruncated: return "truncated";
    case Kind::kFavouriteFlag: return "favourite-flag";
    case Kind::kKindFlag: return "kind-flag";
    case Kind::kDeletionFlag: return "deletion-flag";
    case Kind::kJournal: return "journal";
    case Kind::kJournalDamaged: return "journal-damaged";
    case Kind::kLostJournal: return "lost-journal";
    case Kind::kPossibleLostJournal: return "possible-lost-journal";
  }
  return "unknown";
}

namespace {

// Null, not 0, stands for no slot, since slot 0 is the header.
std::string json_number(const std::optional<std::uint64_t>& n) {
  return n ? std::to_string(*n) : "null";
}

}  // namespace

void Reporter::line(std::string_view text) {
#ifdef _WIN32
  // The text in the host's line ends, as its other tools print theirs;
  // JSON Lines keep LF.
  if (format_ == Format::kText) {
    out_.put_text(text);
    out_.put_text("\n");
    out_.end_line();
    return;
  }
#endif
  out_.append(text);
  out_.append("\n");
  out_.end_line();
}

void Reporter::finding(const Finding& f) {
  ++findings_;
  // Counted before the limit is tested, so the total includes what is not shown: with a limit of
  // 2, the third finding makes findings_ 3 and left_out_ 1. A run of slots counts once.
  if (max_findings_ && findings_ > *max_findings_) {
    ++left_out_;
    return;
  }
  std::string s;
  // Slot 7 with a run of 3 ends at 7 + 3 - 1 = 9; a run of 1 ends where it starts.
  const std::optional<std::uint64_t> last =
      f.slot ? std::optional<std::uint64_t>(*f.slot + f.run - 1) : std::nullopt;
  if (format_ == Format::kJson) {
    s = "{\"kind\":" + json_string(kind_name(f.kind)) +
        ",\"slot\":" + json_number(f.slot) +
        ",\"last_slot\":" + json_number(last) +
        ",\"offset\":" + json_number(f.offset) +
        ",\"detail\":" + json_string(f.detail) + "}";
  } else {
    s.append(kind_name(f.kind)).append(": ");
    // A journal finding has no slot, so its line goes from the kind straight to the detail.
    if (f.slot) {
      if (f.run > 1) {
        s += "slots " + std::to_string(*f.slot) + "-" + std::to_string(*last);
      } else {
        s += *f.slot == 0 ? "header" : "slot " + std::to_string(*f.slot);
      }
      if (f.offset) {
        s += ", byte " + std::to_string(*f.offset);
        // The offset belongs to the run's first slot alone: slot 7 starts at 7 * 512 = 3584, slot
        // 8 at 4096.
        if (f.run > 1) s += " in the first";
      }
      s += ": ";
    }
    s += f.detail;
  }
  line(s);
}

void Reporter::end_findings() {
  if (left_out_ == 0) return;
  if (format_ == Format::kJson) {
    line("{\"kind\":\"left-out\",\"findings\":" + std::to_string(left_out_) +
         "}");
  } else {
    // Something is left out only under a limit, so max_findings_ holds a value here.
    line("left-out: " + plural(left_out_, "more finding", "more findings") +
         " not shown (--max-findings=" + std::to_string(*max_findings_) + ")");
  }
}

void Reporter::summary(const Summary& s) {
  std::string text;
  if (format_ == Format::kJson) {
    text = "{\"kind\":\"summary\",\"findings\":" + std::to_string(findings_) +
           ",\"left_out\":" + std::to_string(left_out_) +
           ",\"slots\":" + std::to_string(s.slots) +
           ",\"live\":" + std::to_string(s.live) +
           ",\"deleted\":" + std::to_string(s.deleted) +
           ",\"spare\":" + std::to_string(s.spare) +
           ",\"other\":" + std::to_string(s.other);
    // A purge takes every slot, so a selection's counts cannot foretell it, and both purge fields
    // are null. The list goes in unescaped, which relies on it holding nothing JSON would escape.
    if (!s.selection.empty()) {
      text += ",\"selection\":\"" + s.selection +
              "\",\"removed\":null,\"first_rewritten\":null}";
    } else {
      text += ",\"removed\":" + std::to_string(s.deleted) +
              ",\"first_rewritten\":" +
              (s.first_rewritten == 0 ? "null"
                                      : std::to_string(s.first_rewritten)) +
              "}";
    }
  } else {
    // With 3 findings, 1 of them held back, this begins "summary: 3 findings, 1 not shown".
    text = "summary: " +
           (findings_ == 0 ? std::string("no findings")
                           : plural(findings_, "finding", "findings")) +
           (left_out_ == 0 ? std::string()
                           : ", " + std::to_string(left_out_) + " not shown") +
           "; " + plural(s.slots, "slot", "slots") +
           (s.selection.empty() ? std::string() : " (" + s.selection + ")") +
           ": " + std::to_string(s.live) + " live, " +
           std::to_string(s.deleted) + " deleted, " + std::to_string(s.spare) +
           " spare";
    if (s.other > 0) text += ", " + std::to_string(s.other) + " other";
    if (!s.selection.empty()) {
      line(text);
      return;
    }
    // With a deleted record counted, first_rewritten names its slot, so the 0 that means none is
    // not printed.
    text += s.deleted == 0 ? "; a purge would change nothing"
                           : "; a purge would remove " +
                                 plural(s.deleted, "record", "records") +
                                 ", rewriting from slot " +
                                 std::to_string(s.first_rewritten) + " on";
  }
  line(text);
}

}  // namespace check
