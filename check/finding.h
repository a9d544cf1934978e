// What dbcheck reports: each finding, by a kind whose name scripts may
// rely on, and the summary of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace check {

enum class Kind {
  // The header block does not read back as one record ending at byte 511.
  kHeaderShort,  // the file is shorter than the header
  kHeaderSub,    // a SUB in it
  kHeaderLf,     // a LF before byte 511
  kHeaderCr,     // a CR in a header that ends in no LF
  // A slot that does not hold one record of 512 bytes.
  kShortRecord,   // the record ends at a LF before its slot does
  kLongRecord,    // the record takes more than its slot (CRs it drops)
  kBareCr,        // a CR not followed by a LF
  kBareLf,        // a LF without a CR before it
  kBareLf511,     // 511 characters and a LF without a CR
  kNul,           // NUL bytes
  kSubInSlot,     // a SUB inside a slot: the data ends there
  kDataAfterSub,  // a SUB at a slot's start with whole slots after it
  kTruncated,     // the file ends inside the last slot
  // A flag outside 'y', 'n' and space.
  kFavouriteFlag,
  kKindFlag,
  kDeletionFlag,
  // A purge of the file that did not finish.
  kJournal,              // its journal is there: dbpurge finishes it
  kJournalDamaged,       // something at the journal's place that is no journal
  kLostJournal,          // the repeat its lost journal leaves
  kPossibleLostJournal,  // a repeat too short to tell
};

// The name a script sees, e.g. "short-record".
std::string_view kind_name(Kind kind);

struct Finding {
  Kind kind;
  // The slot (0 for the header; 1 for the slot at byte 512 as the record
  // stream reads it) and the byte where the finding lies; neither for a
  // finding about the journal.
  std::optional<std::uint64_t> slot;
  std::optional<std::uint64_t> offset;
  std::string detail;  // one line, no line end
  // The slots in a row it stands for, from `slot` on: the same kind and
  // detail at the same place in each, `offset` being the first's (see
  // RunJoiner).
  std::uint64_t run = 1;
};

struct Summary {
  std::uint64_t slots = 0;
  std::uint64_t live = 0;     // deletion flag 'n'
  std::uint64_t deleted = 0;  // 'y': what a purge removes
  std::uint64_t spare = 0;    // a space: neither
  std::uint64_t other = 0;    // any other byte, or none
  // The slot of the first deleted record, where a purge starts to move
  // records; 0 when there is none and a purge changes nothing.
  std::uint64_t first_rewritten = 0;
  // The slots checked, as a list ("5-9"), when not every slot was: the
  // counts are theirs, and what a purge would do, which takes every slot,
  // is not told.
  std::string selection;
};

}  // namespace check
