#include "list/export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include "dbfile/layout.h"
#include "list/slot_counter.h"
#include "list/trim.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace listing {
namespace {

std::string_view kind_value(int flag) {
  switch (flag) {
    case 'y': return "system";
    case 'n': return "user";
    case ' ': return "spare";
    default: return "unknown";
  }
}

std::string_view deletion_value(int flag) {
  switch (flag) {
    case 'y': return "deleted";
    case 'n': return "live";
    case ' ': return "none";
    default: return "unknown";
  }
}

// Without the spaces at its end.
std::string_view trimmed(std::string_view s) {
  return s.substr(0, size_without_trailing_spaces(s.data(), s.size()));
}

void append_number(std::uint64_t n, std::string* out) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;  // 20 digits hold any 64-bit number
  out->append(digits, static_cast<std::size_t>(end - digits));
}

// RFC 4180: quoted when it holds a comma, a quote or a line end, each
// quote doubled.
void append_csv_field(std::string_view utf8, std::string* out) {
  const bool needs_quotes = std::any_of(utf8.begin(), utf8.end(), [](char c) {
    return c == ',' || c == '"' || c == dbfile::kCR || c == dbfile::kLF;
  });
  if (!needs_quotes) {
    out->append(utf8);
    return;
  }
  out->push_back('"');
  for (const char c : utf8) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

// RFC 8259 string: quote, backslash and the control characters escaped
// (DEL and the C1 controls too, so that no terminal acts on a line).
// Runs of characters that need nothing are appended whole.
void append_json_string(std::string_view utf8, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0x20; c < 256; ++c) t[c] = true;
    t['"'] = t['\\'] = t[0x7F] = t[0xC2] = false;
    return t;
  }();
  const auto plain = [](unsigned char c) { return kPlain[c]; };
  out->push_back('"');
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t run = i;
    while (run < utf8.size() && plain(static_cast<unsigned char>(utf8[run])))
      ++run;
    out->append(utf8.data() + i, run - i);
    i = run;
    if (i == utf8.size()) break;
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    std::size_t take = 1;
    if (c == 0xC2 && i + 1 < utf8.size()) {
      const auto next = static_cast<unsigned char>(utf8[i + 1]);
      code = next >= 0x80 && next <= 0x9F ? next : 0xC2;  // U+0080-U+009F
      take = code == 0xC2 ? 1 : 2;
    }
    if (code == '"' || code == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(code));
    } else if (code == 0xC2) {
      out->push_back(static_cast<char>(c));  // a lead byte of U+00A0-U+00BF
    } else if (code == '\n') {
      out->append("\\n");
    } else if (code == '\r') {
      out->append("\\r");
    } else if (code == '\t') {
      out->append("\\t");
    } else {
      const char esc[6] = {'\\',           'u', '0', '0', kHex[code >> 4],
                           kHex[code & 15]};
      out->append(esc, sizeof esc);
    }
    i += take;
  }
  out->push_back('"');
}

// A text that both formats take as it is: printable ASCII, nothing to
// quote (csv) or escape (json). Most records hold nothing else.
bool is_plain(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 at a time: a byte below 0x20 or from 0x80 on (negative as signed),
  // DEL, or one of the three.
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i last = _mm_set1_epi8(0x7E);  // the last printable, ~
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, last)),
        _mm_or_si128(_mm_cmpeq_epi8(v, comma),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote),
                                  _mm_cmpeq_epi8(v, backslash))));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  static constexpr auto kTable = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0x20; c < 0x7F; ++c) t[c] = true;
    t[','] = t['"'] = t['\\'] = false;
    return t;
  }();
  return std::all_of(
      text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
      [](char c) { return kTable[static_cast<unsigned char>(c)]; });
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// The most a plain row takes: the slot number, the name, the text and the
// json keys with their longest values.
constexpr std::size_t kPlainRowBound =
    20 + dbfile::kNameWidth + dbfile::kFavouritePos + 128;

// The row of a record with a plain text, written straight into `p`;
// returns its end. The same bytes as append_csv_row() and
// append_json_line() give, without their copies.
char* put_plain_row(char* p, ExportFormat format, std::string_view slot,
                    const Values& v) {
  if (format == ExportFormat::kCsv) {
    p = put(p, slot);
    *p++ = ',';
    p = put(p, v.name);
    p = put(p, v.favourite ? ",yes," : ",no,");
    p = put(p, v.kind);
    *p++ = ',';
    p = put(p, v.deletion);
    *p++ = ',';
    p = put(p, v.text);
  } else {
    p = put(p, "{\"slot\":");
    p = put(p, slot);
    p = put(p, ",\"name\":\"");
    p = put(p, v.name);
    p = put(p, v.favourite ? "\",\"favourite\":true,\"kind\":\""
                           : "\",\"favourite\":false,\"kind\":\"");
    p = put(p, v.kind);
    p = put(p, "\",\"deletion\":\"");
    p = put(p, v.deletion);
    p = put(p, "\",\"text\":\"");
    p = put(p, v.text);
    p = put(p, "\"}");
  }
  *p++ = '\n';
  return p;
}

// `value` converted to UTF-8, held in `*scratch`.
std::string_view utf8_of(std::string_view value, CodePage& code_page,
                         std::string* scratch) {
  scratch->clear();
  code_page.to_utf8(value, scratch);
  return *scratch;
}

}  // namespace

Values values_of(const dbfile::Record& record) {
  // The characters hold no line end: it is not part of a value. The name
  // is the text's head: a text of 30 characters or fewer is the name.
  Values v;
  v.text = trimmed(record.chars.substr(0, dbfile::kFavouritePos));
  v.name = v.text.size() <= dbfile::kNameWidth
               ? v.text
               : trimmed(v.text.substr(0, dbfile::kNameWidth));
  v.favourite = record.at(dbfile::kFavouritePos) == dbfile::kYes;
  v.kind = kind_value(record.at(dbfile::kKindPos));
  v.deletion = deletion_value(record.at(dbfile::kDeletionPos));
  return v;
}

void append_csv_row(std::uint64_t slot, const dbfile::Record& record,
                    CodePage& code_page, std::string* scratch,
                    std::string* out) {
  const Values v = values_of(record);
  append_number(slot, out);
  out->push_back(',');
  append_csv_field(utf8_of(v.name, code_page, scratch), out);
  out->append(v.favourite ? ",yes," : ",no,");
  out->append(v.kind).append(",").append(v.deletion).append(",");
  append_csv_field(utf8_of(v.text, code_page, scratch), out);
  out->push_back('\n');
}

void append_json_line(std::uint64_t slot, const dbfile::Record& record,
                      CodePage& code_page, std::string* scratch,
                      std::string* out) {
  const Values v = values_of(record);
  out->append("{\"slot\":");
  append_number(slot, out);
  out->append(",\"name\":");
  append_json_string(utf8_of(v.name, code_page, scratch), out);
  out->append(v.favourite ? ",\"favourite\":true" : ",\"favourite\":false");
  out->append(",\"kind\":\"").append(v.kind);
  out->append("\",\"deletion\":\"").append(v.deletion);
  out->append("\",\"text\":");
  append_json_string(utf8_of(v.text, code_page, scratch), out);
  out->append("}\n");
}

Outcome export_file(dbfile::File& file, dbfile::BufferedWriter& out,
                    ExportFormat format, CodePage& code_page,
                    std::size_t block_size) {
  Outcome result;
  if (format == ExportFormat::kCsv) out.append(kCsvHeader);
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  dbfile::Record rec;
  std::string scratch;
  std::string line;
  const bool keeps_ascii = code_page.keeps_ascii();
  SlotCounter slot;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.slots;
    slot.next();
    const Values v = values_of(rec);
    if (keeps_ascii && is_plain(v.text)) {
      char* const start = out.reserve(kPlainRowBound);
      if (start == nullptr) break;
      const char* const end = put_plain_row(start, format, slot.digits(), v);
      out.unreserve(kPlainRowBound - static_cast<std::size_t>(end - start));
    } else {
      line.clear();
      if (format == ExportFormat::kCsv) {
        append_csv_row(result.slots, rec, code_page, &scratch, &line);
      } else {
        append_json_line(result.slots, rec, code_page, &scratch, &line);
      }
      out.append(line);  // exports end their lines in LF alone
    }
    out.end_line();
  }
  result.read = reader.status();
  out.flush();
  result.write = out.status();
  return result;
}

}  // namespace listing
