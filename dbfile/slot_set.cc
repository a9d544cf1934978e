/*
 * Turns a list such as "1,3-9,100-" into sorted, disjoint slot ranges and finds where the first of
 * them begins in a file. The set must be parsed first, since find_slots() takes its first and
 * highest numbers from it and fills the SlotsFound that read_bound() and problem() then use. Where
 * the slots were already counted by a pass from slot 1, counted() makes that SlotsFound without
 * reading.
 */
#include "dbfile/slot_set.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "dbfile/record_stream.h"

namespace dbfile {
namespace {

constexpr std::string_view kForm = "a list of N, N-M and N-, as 1,3-9,100-";

// A slot number: decimal digits alone, 1 or more, that fit the count.
bool number(std::string_view digits, std::uint64_t* n, std::string* why) {
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, *n);
  // Tested before the range error: from_chars consumes all the digits even when they overflow, so
  // a stop short of the end means a stray character.
  if (digits.empty() || stop != end) {
    *why = kForm;
    return false;
  }
  // kToEnd itself is refused, as it marks an open range.
  if (error == std::errc::result_out_of_range || *n == SlotSet::kToEnd) {
    *why = "a slot number too large";
    return false;
  }
  if (error != std::errc()) {
    *why = kForm;
    return false;
  }
  if (*n == 0) {
    *why = "slots count from 1";
    return false;
  }
  return true;
}

// One item of the list, or why it is malformed.
bool item(std::string_view text, SlotSet::Range* range, std::string* why) {
  // Without a dash, substr takes the whole text. "3-5-7" splits at the first dash, and "5-7" then
  // fails as a number.
  const std::size_t dash = text.find('-');
  if (!number(text.substr(0, dash), &range->first, why)) return false;
  if (dash == std::string_view::npos) {
    range->last = range->first;
    return true;
  }
  const std::string_view last = text.substr(dash + 1);
  if (last.empty()) {
    range->last = SlotSet::kToEnd;
    return true;
  }
  if (!number(last, &range->last, why)) return false;
  if (range->last < range->first) {
    *why = "a range runs from its lower slot up";
    return false;
  }
  return true;
}

// The byte after `slots` slots of 512 bytes from `from`; no bound past
// what an offset holds.
std::uint64_t after_slots(std::uint64_t from, std::uint64_t slots) {
  // Dividing the room avoids the overflow that multiplying a huge slot count could cause.
  const std::uint64_t room = RecordReader::kNoBound - from;
  return slots <= room / kSlotSize ? from + slots * kSlotSize
                                   : RecordReader::kNoBound;
}

}  // namespace

std::string SlotSet::parse(std::string_view list) {
  std::vector<Range> given;
  std::uint64_t highest = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    // After a trailing comma the piece is empty, so "1," is refused, as is an empty list.
    const std::string_view piece = list.substr(from, comma - from);
    Range range;
    std::string why;
    if (!item(piece, &range, &why)) {
      return "invalid slots '" + std::string(piece) + "' (" + why + ")";
    }
    // For "100-,200-300" this gives 300, though the union is just "100-".
    highest =
        std::max(highest, range.last == kToEnd ? range.first : range.last);
    given.push_back(range);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  // The union, in file order: ranges that overlap or touch become one.
  std::sort(given.begin(), given.end(),
            [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> joined;
  for (const Range& r : given) {
    // The kToEnd test comes first because adding 1 to it would wrap to 0. "5-9,1-3,4" sorts to
    // 1-3, 4, 5-9 and joins into 1-9.
    if (!joined.empty() &&
        (joined.back().last == kToEnd || r.first <= joined.back().last + 1)) {
      joined.back().last = std::max(joined.back().last, r.last);
    } else {
      joined.push_back(r);
    }
  }
  // Members change only here, once the whole list has parsed.
  ranges_ = std::move(joined);
  highest_named_ = highest;
  named_ = true;
  return {};
}

std::string SlotSet::text() const {
  std::string s;
  for (const Range& r : ranges_) {
    if (!s.empty()) s += ',';
    s += std::to_string(r.first);
    if (r.last == kToEnd) {
      s += '-';
    } else if (r.last != r.first) {
      s += '-' + std::to_string(r.last);
    }
  }
  return s;
}

std::string SlotsFound::problem(const SlotSet& set,
                                std::string_view shown_name) const {
  if (!past_end) return {};
  return "slot " + std::to_string(set.highest_named()) +
         " is past the end of " + std::string(shown_name) +
         (slots == 0 ? " (it has no slots)"
                     : " (its last slot is " + std::to_string(slots) + ")");
}

SlotsFound counted(const SlotSet& set, std::uint64_t slots) {
  SlotsFound found;
  // An unnamed set has 0 as its highest number, so it is never past the end.
  found.past_end = slots < set.highest_named();
  if (found.past_end) found.slots = slots;
  return found;
}

io::Status find_slots(os::File& file, const SlotSet& set, SlotsFound* found,
                      std::size_t block_size) {
  *found = SlotsFound{};
  if (!set.named()) return {};
  found->first = set.first();
  const std::uint64_t highest = set.highest_named();
  RecordReader reader(file, kHeaderSize, block_size,
                      after_slots(kHeaderSize, highest));
  Record rec;
  std::uint64_t n = 0;
  while (n < highest && reader.read(&rec)) {
    // The lowest slot is never above the highest named, so reaching the latter has set the offset.
    if (++n == found->first) found->offset = rec.begin;
  }
  // Checked before the count, so that a failed read is not reported as a short file.
  if (!reader.status().ok()) return reader.status();
  if (n < highest) {
    found->past_end = true;
    found->slots = n;
  }
  return {};
}

std::uint64_t read_bound(const SlotSet& set, const SlotsFound& found) {
  if (set.last() == SlotSet::kToEnd) return RecordReader::kNoBound;
  // Counts from found.first, the slot that the offset belongs to: 3-9 found at slot 3 spans 7
  // slots, 3584 bytes.
  return after_slots(found.offset, set.last() - found.first + 1);
}

}  // namespace dbfile
