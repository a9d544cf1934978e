// The listing's line, one per slot of the database file: what dblist
// lists and dbpurge --dry-run shows of the records it would remove.
// Its hot steps are inline, so that a loop over the records takes the
// formatter whole and keeps its slot counter in registers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "io/buffered_writer.h"
#include "io/cursor.h"
#include "text/slot_counter.h"
#include "text/terminal.h"

namespace text {

// The listing's lines, one slot after another, each a line end (the
// writer's kLineEnd) then "%3d,<name>,<favourite>,<kind>,<deletion>", the
// name being the record's first 30 characters. A flag byte outside the
// known values, or a position the record is too short to have, shows as
// "?" padded to its column. The slot number is counted, not formatted
// anew, and a record that has all three flags is copied in fixed-size
// pieces: the one listing line, for dblist and dbpurge --dry-run alike.
class LineFormatter {
 public:
  // The first line is slot `first`'s. With `terminal`, each name is shown
  // as `terminal` shows it (it must outlive the formatter).
  explicit LineFormatter(std::uint64_t first = 1,
                         TerminalNames* terminal = nullptr)
      : slot_(first), terminal_(terminal) {}

  // Appends the line of the current slot, holding `record`, and moves on
  // to the next slot.
  void append(io::BufferedWriter& out, const dbfile::Record& record);
  // Moves on to the next slot, which gets no line.
  void skip() { slot_.next(); }

 private:
  void put_number(io::Cursor& out) const;
  void format(io::Cursor& out, const dbfile::Record& record) const;
  void append_for_terminal(io::BufferedWriter& out,
                           const dbfile::Record& record);

  SlotCounter slot_;
  TerminalNames* terminal_;
};

// The line's fixed pieces and their tables, for the formatter alone.
namespace line_detail {

inline constexpr std::string_view kFavourite = "favourite";
inline constexpr std::string_view kNotFavourite = "         ";
inline constexpr std::string_view kUnknownKind = "?     ";
inline constexpr std::string_view kUnknownDeletion = "?      ";

constexpr std::string_view kind_word(int flag) {
  switch (flag) {
    case 'y': return "system";
    case 'n': return "user  ";
    case ' ': return "spare ";
    default: return kUnknownKind;
  }
}

constexpr std::string_view deletion_word(int flag) {
  switch (flag) {
    case 'y': return "deleted";
    case 'n': return "live   ";
    case ' ': return "       ";
    default: return kUnknownDeletion;
  }
}

constexpr std::string_view favourite_word(int flag) {
  return flag == dbfile::kYes ? kFavourite : kNotFavourite;
}

// What follows the name, ",<favourite>,<kind>,<deletion>", for every
// combination of flags, each padded to a fixed stride so that it is copied
// as one block. The flag values that have a word map to 0-2, all others
// to 3 (the unknown word).
inline constexpr std::size_t kWordsSize = 1 + 9 + 1 + 6 + 1 + 7;
inline constexpr std::size_t kWordsStride = 32;
inline constexpr int kFlagValues[3] = {'y', 'n', ' '};

using WordsTable =
    std::array<std::array<char, kWordsStride>, std::size_t{2} * 4 * 4>;

constexpr WordsTable make_words() {
  WordsTable t{};
  for (std::size_t f = 0; f < 2; ++f) {
    for (std::size_t k = 0; k < 4; ++k) {
      for (std::size_t d = 0; d < 4; ++d) {
        auto& row = t[f * 16 + k * 4 + d];
        std::size_t i = 0;
        auto put = [&](std::string_view s) {
          for (char c : s) row[i++] = c;
        };
        put(",");
        put(favourite_word(f == 1 ? dbfile::kYes : 0));
        put(",");
        put(kind_word(k < 3 ? kFlagValues[k] : 0));
        put(",");
        put(deletion_word(d < 3 ? kFlagValues[d] : 0));
      }
    }
  }
  return t;
}
inline constexpr WordsTable kWords = make_words();

constexpr std::array<unsigned char, 256> make_flag_index() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 3;
  for (unsigned char i = 0; i < 3; ++i)
    t[static_cast<unsigned char>(kFlagValues[i])] = i;
  return t;
}
inline constexpr std::array<unsigned char, 256> kFlagIndex = make_flag_index();

// The row of kWords for flags read as Record::at() gives them.
inline std::size_t words_of(int favourite, int kind, int deletion) {
  const auto index = [](int flag) -> std::size_t {
    return flag == dbfile::kAbsent ? 3 : kFlagIndex[flag & 0xff];
  };
  return (favourite == dbfile::kYes ? 16 : 0) + index(kind) * 4 +
         index(deletion);
}

inline std::size_t words_of(const dbfile::Record& record) {
  return words_of(record.at(dbfile::kFavouritePos), record.at(dbfile::kKindPos),
                  record.at(dbfile::kDeletionPos));
}

inline constexpr std::size_t kMaxDigits = 20;        // any 64-bit number
static_assert(kMaxDigits >= sizeof(std::uint64_t));  // the counter's word

// What the fixed-size copies write: the name's first bytes (the words
// write over the two past it) and a row of kWords.
inline constexpr std::size_t kNameCopy = 32;
// The bytes copied past the name are those the words write over.
static_assert(kNameCopy >= dbfile::kNameWidth &&
              kNameCopy - dbfile::kNameWidth <= kWordsSize);

// The most each piece of a line writes, as put_number() and format()
// write it: the line end, the number (the counter's whole word, or its
// digits) and its comma; the name, at most its width, or a shorter one
// and its line end; the words, copied at their stride.
inline constexpr std::size_t kNumberBound =
    io::kLineEnd.size() + kMaxDigits + 1;
inline constexpr std::size_t kNameBound =
    std::max(dbfile::kNameWidth, dbfile::kNameWidth - 1 + io::kLineEnd.size());
inline constexpr std::size_t kLineBound =
    kNumberBound + kNameBound + kWordsStride;

}  // namespace line_detail

// Everything from the line end through the comma after the number.
inline void LineFormatter::put_number(io::Cursor& out) const {
  out.append(io::kLineEnd);
  if (slot_.fits()) {
    // Padded to three; the bytes past it are written over after.
    const std::uint64_t word = slot_.word();
    out.append_over(&word, sizeof word, slot_.padded_size());
  } else {
    out.append(slot_.digits());  // nine digits or more: no padding
  }
  out.push_back(',');
}

// The whole line, within line_detail::kLineBound.
inline void LineFormatter::format(io::Cursor& out,
                                  const dbfile::Record& record) const {
  using namespace line_detail;  // the line's own tables
  put_number(out);
  std::size_t words = 0;
  if (record.chars.size() > dbfile::kDeletionPos) {
    // All three flags among its characters, so no line end in the name:
    // fixed-size copies, the flags read where they lie.
    const char* chars = record.chars.data();
    out.append_over(chars, kNameCopy, dbfile::kNameWidth);
    const auto flag = [&](std::size_t pos) {
      return static_cast<unsigned char>(chars[pos]);
    };
    words = (flag(dbfile::kFavouritePos) == dbfile::kYes ? 16u : 0u) +
            kFlagIndex[flag(dbfile::kKindPos)] * 4u +
            kFlagIndex[flag(dbfile::kDeletionPos)];
  } else {
    out.append(record.chars.substr(0, dbfile::kNameWidth));
    // Only a record shorter than the name has its line end inside it.
    if (record.line_end && record.chars.size() < dbfile::kNameWidth) {
      out.append(io::kLineEnd);
    }
    words = words_of(record);
  }
  out.append_over(kWords[words].data(), kWordsStride, kWordsSize);
}

inline void LineFormatter::append(io::BufferedWriter& out,
                                  const dbfile::Record& record) {
  if (terminal_ != nullptr) {
    append_for_terminal(out, record);
  } else if (io::Cursor line = out.room(line_detail::kLineBound)) {
    format(line, record);
    out.keep(line);
    out.end_line();
  }
  slot_.next();
}

}  // namespace text
