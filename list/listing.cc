#include "list/listing.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "dbfile/layout.h"
#include "list/slot_counter.h"

namespace listing {
namespace {

using dbfile::kAbsent;

constexpr std::string_view kFavourite = "favourite";
constexpr std::string_view kNotFavourite = "         ";
constexpr std::string_view kUnknownKind = "?     ";
constexpr std::string_view kUnknownDeletion = "?      ";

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

char* append(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The longest line: CR LF, 20 digits, the name (a final LF doubled to
// CR LF), the words and four commas.
constexpr std::size_t kMaxLine =
    2 + 20 + dbfile::kNameWidth + 1 + 9 + 6 + 7 + 4;

// What follows the name, ",<favourite>,<kind>,<deletion>", for every
// combination of flags, each padded to a fixed stride so that it is copied
// as one block. The flag values that have a word map to 0-2, all others
// to 3 (the unknown word).
constexpr std::size_t kWordsSize = 1 + 9 + 1 + 6 + 1 + 7;
constexpr std::size_t kWordsStride = 32;
constexpr int kFlagValues[3] = {'y', 'n', ' '};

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
constexpr WordsTable kWords = make_words();

constexpr std::array<unsigned char, 256> make_flag_index() {
  std::array<unsigned char, 256> t{};
  for (auto& v : t) v = 3;
  for (unsigned char i = 0; i < 3; ++i)
    t[static_cast<unsigned char>(kFlagValues[i])] = i;
  return t;
}
constexpr std::array<unsigned char, 256> kFlagIndex = make_flag_index();

// Everything from the line end through the comma after the number.
char* append_number(char* p, std::string_view digits) {
  *p++ = dbfile::kCR;
  *p++ = dbfile::kLF;
  for (auto width = digits.size(); width < 3; ++width) *p++ = ' ';
  p = append(p, digits);
  *p++ = ',';
  return p;
}

// The whole line, for a record of any length; writes at most kMaxLine bytes.
char* format_line(char* p, std::string_view digits,
                  const dbfile::Record& record) {
  p = append_number(p, digits);
  p = append(p, record.chars.substr(0, dbfile::kNameWidth));
  // Only a record shorter than the name has its line end inside it.
  if (record.line_end && record.chars.size() < dbfile::kNameWidth) {
    *p++ = dbfile::kCR;
    *p++ = dbfile::kLF;
  }
  *p++ = ',';
  p = append(p, favourite_word(record.at(dbfile::kFavouritePos)));
  *p++ = ',';
  p = append(p, kind_word(record.at(dbfile::kKindPos)));
  *p++ = ',';
  p = append(p, deletion_word(record.at(dbfile::kDeletionPos)));
  return p;
}

// The line of a record that has all three flags, so its name holds no LF,
// in fixed-size copies. Writes at most kMaxLine + kWordsStride bytes.
char* format_full_line(char* p, const SlotCounter& counter,
                       const char* record) {
  *p++ = dbfile::kCR;
  *p++ = dbfile::kLF;
  if (counter.fits()) {
    const std::uint64_t word = counter.word();
    std::memcpy(p, &word, sizeof word);
    p += counter.padded_size();
  } else {
    p = append(p, counter.digits());  // nine digits or more: no padding
  }
  *p++ = ',';
  std::memcpy(p, record, 32);  // the name, and two bytes the words overwrite
  p += dbfile::kNameWidth;
  const auto flag = [&](std::size_t pos) {
    return static_cast<unsigned char>(record[pos]);
  };
  const std::size_t words =
      (flag(dbfile::kFavouritePos) == dbfile::kYes ? 16u : 0u) +
      kFlagIndex[flag(dbfile::kKindPos)] * 4u +
      kFlagIndex[flag(dbfile::kDeletionPos)];
  std::memcpy(p, kWords[words].data(), kWordsStride);
  return p + kWordsSize;
}

constexpr std::size_t kFullLineRoom = kMaxLine + kWordsStride;

}  // namespace

void append_line(dbfile::BufferedWriter& out, std::uint64_t slot,
                 const dbfile::Record& record) {
  char* start = out.reserve(kMaxLine);
  if (start == nullptr) return;
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot);
  (void)ec;  // 20 digits hold any 64-bit number
  char* p = format_line(
      start, std::string_view(digits, static_cast<std::size_t>(end - digits)),
      record);
  out.unreserve(static_cast<std::size_t>(start + kMaxLine - p));
  out.end_line();
}

void append_terminal_line(dbfile::BufferedWriter& out, std::uint64_t slot,
                          const dbfile::Record& record, TerminalNames& names) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot);
  (void)ec;  // 20 digits hold any 64-bit number
  std::string line = "\n";
  const auto size = static_cast<std::size_t>(end - digits);
  if (size < 3) line.append(3 - size, ' ');
  line.append(digits, size).append(",");
  // A line end inside the name is one of its characters (shown as '?').
  std::string name(record.chars.substr(0, dbfile::kNameWidth));
  if (record.line_end && name.size() < dbfile::kNameWidth) {
    name += dbfile::kLF;
  }
  line.append(names.show(name));
  // A record that ended early still fills the column.
  line.append(dbfile::kNameWidth - name.size(), ' ').append(",");
  line.append(favourite_word(record.at(dbfile::kFavouritePos)));
  line.append(",").append(kind_word(record.at(dbfile::kKindPos)));
  line.append(",").append(deletion_word(record.at(dbfile::kDeletionPos)));
  out.put_text(line);  // the line end as CR LF
  out.end_line();
}

Outcome list_file(dbfile::File& file, dbfile::BufferedWriter& out,
                  std::size_t block_size, TerminalNames* terminal,
                  Records records) {
  Outcome result;
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  SlotCounter counter;
  dbfile::Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.slots;
    counter.next();
    if (!takes(records, rec)) continue;
    if (terminal != nullptr) {
      append_terminal_line(out, result.slots, rec, *terminal);
      continue;
    }
    char* start = out.reserve(kFullLineRoom);
    if (start == nullptr) break;
    char* p = rec.chars.size() > dbfile::kDeletionPos
                  ? format_full_line(start, counter, rec.chars.data())
                  : format_line(start, counter.digits(), rec);
    out.unreserve(static_cast<std::size_t>(start + kFullLineRoom - p));
    out.end_line();
  }
  result.read = reader.status();
  out.flush();
  result.write = out.status();
  return result;
}

}  // namespace listing
