#include "list/export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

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

// No CSV reader takes "blank" for a missing value, as several do "none".
std::string_view deletion_value(int flag) {
  switch (flag) {
    case 'y': return "deleted";
    case 'n': return "live";
    case ' ': return "blank";
    default: return "unknown";
  }
}

// Without the spaces at its end.
std::string_view trimmed(std::string_view s) {
  return s.substr(0, size_without_trailing_spaces(s.data(), s.size()));
}

std::string_view digits_of(std::uint64_t n, char (&digits)[20]) {
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;  // 20 digits hold any 64-bit number
  return {digits, static_cast<std::size_t>(end - digits)};
}

// RFC 4180: quoted when it holds the delimiter, a quote or a line end,
// each quote doubled.
void append_csv_field(std::string_view utf8, char delimiter, std::string* out) {
  const bool needs_quotes = std::any_of(utf8.begin(), utf8.end(), [&](char c) {
    return c == delimiter || c == '"' || c == dbfile::kCR || c == dbfile::kLF;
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

// An SQL string literal: quotes doubled, as both sqlite3 and PostgreSQL
// read them (backslashes are plain characters in both). A NUL is left
// out: PostgreSQL cannot store one in text, and sqlite3's shell would end
// the value there. Every other character goes in as it is.
void append_sql_string(std::string_view utf8, std::string* out) {
  out->push_back('\'');
  for (const char c : utf8) {
    if (c == '\0') continue;
    if (c == '\'') out->push_back('\'');
    out->push_back(c);
  }
  out->push_back('\'');
}

// An SQL identifier, double-quoted with any double quote doubled, so that
// no name can end it early.
std::string sql_identifier(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

// Which bytes a format takes as they are: printable ASCII but its two
// special characters (what csv quotes, json escapes, sql doubles).
using PlainBytes = std::array<bool, 256>;

PlainBytes plain_bytes(char special1, char special2) {
  PlainBytes t{};
  for (std::size_t c = 0x20; c < 0x7F; ++c) t[c] = true;
  t[static_cast<unsigned char>(special1)] = false;
  t[static_cast<unsigned char>(special2)] = false;
  return t;
}

// A text that the format takes as it is. Most records hold nothing else.
bool is_plain(std::string_view text, char special1, char special2,
              const PlainBytes& plain) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 at a time: a byte below 0x20 or from 0x80 on (negative as signed),
  // DEL, or one of the two.
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i last = _mm_set1_epi8(0x7E);  // the last printable, ~
  const __m128i one = _mm_set1_epi8(special1);
  const __m128i two = _mm_set1_epi8(special2);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, last)),
        _mm_or_si128(_mm_cmpeq_epi8(v, one), _mm_cmpeq_epi8(v, two)));
    if (_mm_movemask_epi8(bad) != 0) return false;
  }
#endif
  return std::all_of(
      text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
      [&](char c) { return plain[static_cast<unsigned char>(c)]; });
}

// Where a row goes: straight into the writer's buffer, or into a string.
struct BufferOut {
  char* p;
  void append(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void push_back(char c) { *p++ = c; }
};

struct StringOut {
  std::string* s;
  void append(std::string_view v) const { s->append(v); }
  void push_back(char c) const { s->push_back(c); }
};

// The rows of one shape. Each format's row is made by code of its own, so
// that its fixed pieces are copied as constants: a row costs little more
// than its bytes.
class RowWriter {
 public:
  explicit RowWriter(const ExportShape& shape) : shape_(shape) {
    switch (shape.format) {
      case ExportFormat::kCsv:
        special1_ = shape.delimiter;
        special2_ = '"';
        break;
      case ExportFormat::kJson:
        special1_ = '"';
        special2_ = '\\';
        break;
      case ExportFormat::kSql:
        special1_ = special2_ = '\'';
        insert_ = "INSERT INTO " + sql_identifier(shape.table) + " VALUES(";
        break;
    }
    plain_ = plain_bytes(special1_, special2_);
    default_columns_ = std::equal(shape.columns.begin(), shape.columns.end(),
                                  kAllColumns.begin(), kAllColumns.end());
  }

  // The most a row of a plain text takes.
  std::size_t plain_bound() const {
    return insert_.size() + shape_.columns.size() * (20 + 16) +
           2 * dbfile::kFavouritePos + 8;
  }

  // Whether a record with this text can go the plain way.
  bool plain(std::string_view text) const {
    return is_plain(text, special1_, special2_, plain_);
  }

  // The row. With kPlain the text fields are taken as they are (the text
  // is plain and the code page keeps ASCII); else converted and quoted.
  template <bool kPlain, typename Out>
  void put(Out& o, std::string_view slot, const Values& v, CodePage* code_page,
           std::string* scratch) const {
    switch (shape_.format) {
      case ExportFormat::kCsv:
        put_row<ExportFormat::kCsv, kPlain>(o, slot, v, code_page, scratch);
        break;
      case ExportFormat::kJson:
        put_row<ExportFormat::kJson, kPlain>(o, slot, v, code_page, scratch);
        break;
      case ExportFormat::kSql:
        put_row<ExportFormat::kSql, kPlain>(o, slot, v, code_page, scratch);
        break;
    }
  }

  // The same, for a format known where it is called.
  template <ExportFormat F, bool kPlain, typename Out>
  void put_row(Out& o, std::string_view slot, const Values& v,
               CodePage* code_page, std::string* scratch) const {
    if constexpr (F == ExportFormat::kJson) o.push_back('{');
    if constexpr (F == ExportFormat::kSql) o.append(insert_);
    if (default_columns_) {
      // Unrolled: most exports take every column in its place.
      put_all<F, kPlain>(o, slot, v, code_page, scratch,
                         std::make_index_sequence<kAllColumns.size()>());
    } else {
      bool first = true;
      for (const Column c : shape_.columns) {
        switch (c) {
          case Column::kSlot:
            put_field<F, kPlain, Column::kSlot>(o, first, slot, v, code_page,
                                                scratch);
            break;
          case Column::kName:
            put_field<F, kPlain, Column::kName>(o, first, slot, v, code_page,
                                                scratch);
            break;
          case Column::kFavourite:
            put_field<F, kPlain, Column::kFavourite>(o, first, slot, v,
                                                     code_page, scratch);
            break;
          case Column::kKind:
            put_field<F, kPlain, Column::kKind>(o, first, slot, v, code_page,
                                                scratch);
            break;
          case Column::kDeletion:
            put_field<F, kPlain, Column::kDeletion>(o, first, slot, v,
                                                    code_page, scratch);
            break;
          case Column::kText:
            put_field<F, kPlain, Column::kText>(o, first, slot, v, code_page,
                                                scratch);
            break;
        }
        first = false;
      }
    }
    if constexpr (F == ExportFormat::kJson) {
      o.append("}\n");
    } else if constexpr (F == ExportFormat::kSql) {
      o.append(");\n");
    } else {
      o.push_back('\n');
    }
  }

 private:
  template <ExportFormat F, bool kPlain, typename Out, std::size_t... I>
  void put_all(Out& o, std::string_view slot, const Values& v,
               CodePage* code_page, std::string* scratch,
               std::index_sequence<I...> /*columns*/) const {
    (put_fixed<F, kPlain, kAllColumns[I], I == 0>(o, slot, v, code_page,
                                                  scratch),
     ...);
  }

  template <ExportFormat F, bool kPlain, Column C, bool kFirst, typename Out>
  void put_fixed(Out& o, std::string_view slot, const Values& v,
                 CodePage* code_page, std::string* scratch) const {
    if constexpr (!kFirst) {
      o.push_back(F == ExportFormat::kCsv ? shape_.delimiter : ',');
    }
    put_column<F, kPlain, C>(o, slot, v, code_page, scratch);
  }

  // The column's value, after the separator unless it is the first.
  template <ExportFormat F, bool kPlain, Column C, typename Out>
  void put_field(Out& o, bool first, std::string_view slot, const Values& v,
                 CodePage* code_page, std::string* scratch) const {
    if (!first) o.push_back(F == ExportFormat::kCsv ? shape_.delimiter : ',');
    put_column<F, kPlain, C>(o, slot, v, code_page, scratch);
  }

  template <ExportFormat F, bool kPlain, Column C, typename Out>
  void put_column(Out& o, std::string_view slot, const Values& v,
                  CodePage* code_page, std::string* scratch) const {
    constexpr bool kJson = F == ExportFormat::kJson;
    if constexpr (C == Column::kSlot) {
      if constexpr (kJson) o.append("\"slot\":");
      o.append(slot);
    } else if constexpr (C == Column::kName) {
      if constexpr (kJson) o.append("\"name\":");
      put_text<F, kPlain>(o, v.name, code_page, scratch);
    } else if constexpr (C == Column::kFavourite) {
      if constexpr (kJson) o.append("\"favourite\":");
      if constexpr (F == ExportFormat::kCsv) {
        o.append(v.favourite ? std::string_view("yes") : "no");
      } else if constexpr (kJson) {
        o.append(v.favourite ? std::string_view("true") : "false");
      } else {
        o.push_back(v.favourite ? '1' : '0');
      }
    } else if constexpr (C == Column::kKind) {
      if constexpr (kJson) o.append("\"kind\":");
      put_word<F>(o, v.kind);
    } else if constexpr (C == Column::kDeletion) {
      if constexpr (kJson) o.append("\"deletion\":");
      put_word<F>(o, v.deletion);
    } else {
      if constexpr (kJson) o.append("\"text\":");
      put_text<F, kPlain>(o, v.text, code_page, scratch);
    }
  }

  // A word that needs no quoting, in the format's quotes if it has any.
  template <ExportFormat F, typename Out>
  static void put_word(Out& o, std::string_view word) {
    constexpr char kQuote = F == ExportFormat::kJson  ? '"'
                            : F == ExportFormat::kSql ? '\''
                                                      : '\0';
    if constexpr (kQuote != '\0') o.push_back(kQuote);
    o.append(word);
    if constexpr (kQuote != '\0') o.push_back(kQuote);
  }

  template <ExportFormat F, bool kPlain, typename Out>
  void put_text(Out& o, std::string_view value, CodePage* code_page,
                std::string* scratch) const {
    if constexpr (kPlain) {
      put_word<F>(o, value);
    } else {
      scratch->clear();
      code_page->to_utf8(value, scratch);
      if constexpr (F == ExportFormat::kCsv) {
        append_csv_field(*scratch, shape_.delimiter, o.s);
      } else if constexpr (F == ExportFormat::kJson) {
        append_json_string(*scratch, o.s);
      } else {
        append_sql_string(*scratch, o.s);
      }
    }
  }

  const ExportShape& shape_;
  char special1_ = ',';
  char special2_ = '"';
  std::string insert_;  // sql: what each row starts with
  PlainBytes plain_{};
  bool default_columns_ = false;
};

}  // namespace

std::string_view column_name(Column column) {
  switch (column) {
    case Column::kSlot: return "slot";
    case Column::kName: return "name";
    case Column::kFavourite: return "favourite";
    case Column::kKind: return "kind";
    case Column::kDeletion: return "deletion";
    case Column::kText: return "text";
  }
  return "";
}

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

std::string export_prologue(const ExportShape& shape) {
  std::string s;
  if (shape.bom) s = "\xEF\xBB\xBF";
  if (shape.format == ExportFormat::kCsv && shape.header) {
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
      if (i > 0) s.push_back(shape.delimiter);
      s.append(column_name(shape.columns[i]));
    }
    s.push_back('\n');
  } else if (shape.format == ExportFormat::kSql) {
    s.append("BEGIN;\nCREATE TABLE ").append(sql_identifier(shape.table));
    s.append(" (");
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
      if (i > 0) s.append(", ");
      const Column c = shape.columns[i];
      s.append(sql_identifier(column_name(c)));
      s.append(c == Column::kSlot        ? " INTEGER PRIMARY KEY"
               : c == Column::kFavourite ? " INTEGER"
                                         : " TEXT");
    }
    s.append(");\n");
  }
  return s;
}

std::string export_epilogue(const ExportShape& shape) {
  return shape.format == ExportFormat::kSql ? "COMMIT;\n" : "";
}

void append_row(const ExportShape& shape, std::uint64_t slot,
                const dbfile::Record& record, CodePage& code_page,
                std::string* scratch, std::string* out) {
  char digits[20];
  StringOut o{out};
  RowWriter(shape).put<false>(o, digits_of(slot, digits), values_of(record),
                              &code_page, scratch);
}

namespace {

// The rows of one format, after the prologue.
template <ExportFormat F>
void export_rows(dbfile::RecordReader& reader, dbfile::BufferedWriter& out,
                 const ExportShape& shape, CodePage& code_page,
                 Outcome* result) {
  const RowWriter rows(shape);
  const std::size_t bound = rows.plain_bound();
  dbfile::Record rec;
  std::string scratch;
  std::string line;
  const bool keeps_ascii = code_page.keeps_ascii();
  const bool every_record = shape.records == Records::kAll;
  SlotCounter slot;
  while (out.status().ok() && reader.read(&rec)) {
    ++result->slots;
    slot.next();
    if (!every_record && !takes(shape.records, rec)) continue;
    const Values v = values_of(rec);
    if (keeps_ascii && rows.plain(v.text)) {
      char* const start = out.reserve(bound);
      if (start == nullptr) break;
      BufferOut o{start};
      rows.put_row<F, true>(o, slot.digits(), v, nullptr, nullptr);
      out.unreserve(bound - static_cast<std::size_t>(o.p - start));
    } else {
      line.clear();
      StringOut o{&line};
      rows.put_row<F, false>(o, slot.digits(), v, &code_page, &scratch);
      out.append(line);  // exports end their lines in LF alone
    }
    out.end_line();
  }
}

}  // namespace

Outcome export_file(dbfile::File& file, dbfile::BufferedWriter& out,
                    const ExportShape& shape, CodePage& code_page,
                    std::size_t block_size) {
  Outcome result;
  out.append(export_prologue(shape));
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  switch (shape.format) {
    case ExportFormat::kCsv:
      export_rows<ExportFormat::kCsv>(reader, out, shape, code_page, &result);
      break;
    case ExportFormat::kJson:
      export_rows<ExportFormat::kJson>(reader, out, shape, code_page, &result);
      break;
    case ExportFormat::kSql:
      export_rows<ExportFormat::kSql>(reader, out, shape, code_page, &result);
      break;
  }
  if (out.status().ok() && reader.status().ok()) {
    out.append(export_epilogue(shape));
  }
  result.read = reader.status();
  out.flush();
  result.write = out.status();
  return result;
}

}  // namespace listing
