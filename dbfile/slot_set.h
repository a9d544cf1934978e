// A set of slot numbers, as the listing numbers the slots (1 for the
// record after the header, then one more for each record the stream
// reads), named by a list such as "1,3-9,100-", and where the first of
// them begins in a file.
//
// A record's slot is its place in the stream, not a byte offset: a
// record that does not take 512 bytes (an early LF, a stray CR) moves
// every record after it off its 512-byte place, and only the bytes before
// a slot tell whether one did. So the slots before the first of a set are
// read (not looked at), never passed over by a seek to 512 times the slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "dbfile/layout.h"
#include "io/status.h"
#include "os/file.h"

namespace dbfile {

class SlotSet {
 public:
  // A range's `last` when it runs to the end of the data ("100-").
  static constexpr std::uint64_t kToEnd =
      std::numeric_limits<std::uint64_t>::max();

  // The slots from `first` to `last`, both included.
  struct Range {
    std::uint64_t first = 1;
    std::uint64_t last = kToEnd;
    bool operator==(const Range&) const = default;
  };

  // Every slot, named by no list.
  SlotSet() = default;

  // Takes `list`: items "N", "N-M" or "N-", N and M decimal slot numbers
  // from 1, M not below N, separated by commas; the set is their union.
  // Returns why a malformed list is refused ("invalid slots 'X' (...)",
  // X the item at fault), leaving the set as it was, or an empty string.
  std::string parse(std::string_view list);

  // Whether a list named the set; if not, it holds every slot.
  bool named() const { return named_; }
  // Whether it holds every slot, named or not.
  bool every() const { return ranges_.size() == 1 && ranges_[0] == Range{}; }
  // Its ranges in file order, none overlapping or touching another.
  const std::vector<Range>& ranges() const { return ranges_; }
  std::uint64_t first() const { return ranges_.front().first; }
  std::uint64_t last() const { return ranges_.back().last; }
  // The highest number the list gave (the start of "N-" too): a slot the
  // file must have. 0 when no list named the set.
  std::uint64_t highest_named() const { return highest_named_; }
  // The set as a list, in file order: "1,3-9,100-".
  std::string text() const;

  // Walks the set with slot numbers that never go down.
  class Cursor {
   public:
    explicit Cursor(const SlotSet& set) : set_(set) {}
    // Whether slot `n` is in the set.
    bool takes(std::uint64_t n) {
      const std::vector<Range>& r = set_.ranges_;
      while (i_ < r.size() && r[i_].last < n) ++i_;
      return i_ < r.size() && r[i_].first <= n;
    }

   private:
    const SlotSet& set_;
    std::size_t i_ = 0;
  };

 private:
  std::vector<Range> ranges_ = std::vector<Range>(1);  // every slot
  std::uint64_t highest_named_ = 0;
  bool named_ = false;
};

// Where a set's slots begin in a file: found by reading the records up to
// the highest slot the list named, so that one past the end of the data
// is known before anything is shown.
struct SlotsFound {
  std::uint64_t first = 1;             // the set's first slot
  std::uint64_t offset = kHeaderSize;  // the byte where it begins
  // Whether the data ends before the highest slot named, and if so how
  // many slots it holds.
  bool past_end = false;
  std::uint64_t slots = 0;

  // Why the set cannot be shown from a file named `shown_name` (as a
  // message shows it), or an empty string.
  std::string problem(const SlotSet& set, std::string_view shown_name) const;
};

// A set and where it was found in a file: what a pass over it takes.
struct Selection {
  SlotSet set;
  SlotsFound found;
};

// What a pass over `set` from slot 1, which read `slots` slots, found of
// its end: standard input, read once, is known to end too soon only then.
SlotsFound counted(const SlotSet& set, std::uint64_t slots);

// Finds `set` in `file`, reading no further than its highest named slot
// ends when the records keep to their slots. A set no list named is found
// without a read. Returns the first read error, or ok.
io::Status find_slots(os::File& file, const SlotSet& set, SlotsFound* found,
                      std::size_t block_size = os::kDefaultBlockSize);

// Where a reader of the set's slots from `found` can stop reading: the end
// of its last slot, were every slot 512 bytes; kNoBound for a set that
// runs to the end of the data.
std::uint64_t read_bound(const SlotSet& set, const SlotsFound& found);

}  // namespace dbfile
