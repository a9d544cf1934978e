#include "list/listing.h"

#include <charconv>
#include <cstring>

#include "dbfile/layout.h"

namespace listing {
namespace {

using dbfile::kAbsent;

constexpr std::string_view kFavourite = "favourite";
constexpr std::string_view kNotFavourite = "         ";
constexpr std::string_view kUnknownKind = "?     ";
constexpr std::string_view kUnknownDeletion = "?      ";

std::string_view kind_word(int flag) {
  switch (flag) {
    case 'y': return "system";
    case 'n': return "user  ";
    case ' ': return "spare ";
    default: return kUnknownKind;
  }
}

std::string_view deletion_word(int flag) {
  switch (flag) {
    case 'y': return "deleted";
    case 'n': return "live   ";
    case ' ': return "       ";
    default: return kUnknownDeletion;
  }
}

char* append(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The longest line: CR LF, 20 digits, the name (a final LF doubled to
// CR LF), the words and four commas.
constexpr std::size_t kMaxLine = 2 + 20 + dbfile::kNameWidth + 1 + 9 + 6 + 7 + 4;

}  // namespace

void append_line(dbfile::TextOutput& out, std::uint64_t slot,
                 std::string_view record) {
  char* start = out.reserve(kMaxLine);
  if (start == nullptr) return;
  char* p = start;
  *p++ = dbfile::kCR;
  *p++ = dbfile::kLF;
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, slot);
  (void)ec;  // 20 digits hold any 64-bit number
  for (auto width = end - digits; width < 3; ++width) *p++ = ' ';
  p = append(p, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  *p++ = ',';
  // Only a record shorter than the name can end in a LF inside it.
  std::string_view name = record.substr(0, dbfile::kNameWidth);
  if (!name.empty() && name.back() == dbfile::kLF) {
    p = append(p, name.substr(0, name.size() - 1));
    *p++ = dbfile::kCR;
    *p++ = dbfile::kLF;
  } else {
    p = append(p, name);
  }
  *p++ = ',';
  p = append(p, dbfile::flag_at(record, dbfile::kFavouritePos) == dbfile::kYes
                    ? kFavourite
                    : kNotFavourite);
  *p++ = ',';
  p = append(p, kind_word(dbfile::flag_at(record, dbfile::kKindPos)));
  *p++ = ',';
  p = append(p, deletion_word(dbfile::flag_at(record, dbfile::kDeletionPos)));
  out.unreserve(static_cast<std::size_t>(start + kMaxLine - p));
  out.end_line();
}

Outcome list_file(dbfile::File& file, dbfile::TextOutput& out,
                  std::size_t block_size) {
  Outcome result;
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  dbfile::Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.slots;
    append_line(out, result.slots, rec.chars);
  }
  result.read = reader.status();
  out.flush();
  result.write = out.status();
  return result;
}

}  // namespace listing
