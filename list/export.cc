#include "list/export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "dbfile/layout.h"
#include "list/trim.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace list {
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

// A record's values, its text fields still in the code page.
struct Values {
  std::string_view name;
  std::string_view text;
  bool favourite = false;
  std::string_view kind;
  std::string_view deletion;
};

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

}  // namespace

// The rows of one shape. Each format's row is made by code of its own, so
// that its fixed pieces are copied as constants: a row costs little more
// than its bytes.
class RowFormatter::Rows {
 public:
  Rows(const ExportShape& shape, CodePage& code_page)
      : shape_(shape),
        code_page_(code_page),
        keeps_ascii_(code_page.keeps_ascii()) {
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
    plain_bound_ = insert_.size() + shape_.columns.size() * (20 + 16) +
                   2 * dbfile::kFavouritePos + 8;
    default_columns_ = std::equal(shape.columns.begin(), shape.columns.end(),
                                  kAllColumns.begin(), kAllColumns.end());
  }

  // The row of slot `slot` holding `record`. A record whose text the
  // format takes as it is (most) is made in the writer's buffer, its text
  // fields copied as they are, the code page keeping ASCII; any other is
  // converted and quoted in a string first.
  template <ExportFormat F>
  void append(io::BufferedWriter& out, std::string_view slot,
              const dbfile::Record& record) {
    const Values v = values_of(record);
    if (keeps_ascii_ && is_plain(v.text, special1_, special2_, plain_)) {
      char* const start = out.reserve(plain_bound_);
      if (start == nullptr) return;
      BufferOut o{start};
      put_row<F, true>(o, slot, v);
      out.unreserve(plain_bound_ - static_cast<std::size_t>(o.p - start));
    } else {
      line_.clear();
      StringOut o{&line_};
      put_row<F, false>(o, slot, v);
      out.append(line_);  // exports end their lines in LF alone
    }
    out.end_line();
  }

  ExportFormat format() const { return shape_.format; }

 private:
  // With kPlain the text fields are taken as they are.
  template <ExportFormat F, bool kPlain, typename Out>
  void put_row(Out& o, std::string_view slot, const Values& v) {
    if constexpr (F == ExportFormat::kJson) o.push_back('{');
    if constexpr (F == ExportFormat::kSql) o.append(insert_);
    if (default_columns_) {
      // Unrolled: most exports take every column in its place, and the
      // loop below costs an eighth more instructions a row.
      put_all<F, kPlain>(o, slot, v,
                         std::make_index_sequence<kAllColumns.size()>());
    } else {
      put_each<F, kPlain>(o, slot, v);
    }
    if constexpr (F == ExportFormat::kJson) {
      o.append("}\n");
    } else if constexpr (F == ExportFormat::kSql) {
      o.append(");\n");
    } else {
      o.push_back('\n');
    }
  }

  template <ExportFormat F, bool kPlain, typename Out, std::size_t... I>
  void put_all(Out& o, std::string_view slot, const Values& v,
               std::index_sequence<I...> /*columns*/) {
    (put_field<F, kPlain, kAllColumns[I], I == 0>(o, slot, v), ...);
  }

  template <ExportFormat F, bool kPlain, Column C, bool kFirst, typename Out>
  void put_field(Out& o, std::string_view slot, const Values& v) {
    if constexpr (!kFirst) o.push_back(separator<F>());
    put_column<F, kPlain, C>(o, slot, v);
  }

  template <ExportFormat F>
  char separator() const {
    return F == ExportFormat::kCsv ? shape_.delimiter : ',';
  }

  // The shape's columns, in its order.
  template <ExportFormat F, bool kPlain, typename Out>
  void put_each(Out& o, std::string_view slot, const Values& v) {
    bool first = true;
    for (const Column c : shape_.columns) {
      if (!first) o.push_back(separator<F>());
      first = false;
      switch (c) {
        case Column::kSlot:
          put_column<F, kPlain, Column::kSlot>(o, slot, v);
          break;
        case Column::kName:
          put_column<F, kPlain, Column::kName>(o, slot, v);
          break;
        case Column::kFavourite:
          put_column<F, kPlain, Column::kFavourite>(o, slot, v);
          break;
        case Column::kKind:
          put_column<F, kPlain, Column::kKind>(o, slot, v);
          break;
        case Column::kDeletion:
          put_column<F, kPlain, Column::kDeletion>(o, slot, v);
          break;
        case Column::kText:
          put_column<F, kPlain, Column::kText>(o, slot, v);
          break;
      }
    }
  }

  template <ExportFormat F, bool kPlain, Column C, typename Out>
  void put_column(Out& o, std::string_view slot, const Values& v) {
    constexpr bool kJson = F == ExportFormat::kJson;
    if constexpr (C == Column::kSlot) {
      if constexpr (kJson) o.append("\"slot\":");
      o.append(slot);
    } else if constexpr (C == Column::kName) {
      if constexpr (kJson) o.append("\"name\":");
      put_text<F, kPlain>(o, v.name);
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
      put_text<F, kPlain>(o, v.text);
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
  void put_text(Out& o, std::string_view value) {
    if constexpr (kPlain) {
      put_word<F>(o, value);
    } else {
      scratch_.clear();
      code_page_.to_utf8(value, &scratch_);
      if constexpr (F == ExportFormat::kCsv) {
        append_csv_field(scratch_, shape_.delimiter, o.s);
      } else if constexpr (F == ExportFormat::kJson) {
        append_json_string(scratch_, o.s);
      } else {
        append_sql_string(scratch_, o.s);
      }
    }
  }

  const ExportShape& shape_;
  CodePage& code_page_;
  bool keeps_ascii_;
  char special1_ = ',';
  char special2_ = '"';
  std::string insert_;  // sql: what each row starts with
  PlainBytes plain_{};
  std::size_t plain_bound_ = 0;  // the most a row of a plain text takes
  bool default_columns_ = false;
  std::string scratch_;  // a text field converted
  std::string line_;     // a row that is not plain
};

RowFormatter::RowFormatter(const ExportShape& shape, CodePage& code_page,
                           std::uint64_t first)
    : rows_(std::make_unique<Rows>(shape, code_page)), slot_(first) {}

RowFormatter::~RowFormatter() = default;

void RowFormatter::append(io::BufferedWriter& out,
                          const dbfile::Record& record) {
  const std::string_view slot = slot_.digits();
  switch (rows_->format()) {
    case ExportFormat::kCsv:
      rows_->append<ExportFormat::kCsv>(out, slot, record);
      break;
    case ExportFormat::kJson:
      rows_->append<ExportFormat::kJson>(out, slot, record);
      break;
    case ExportFormat::kSql:
      rows_->append<ExportFormat::kSql>(out, slot, record);
      break;
  }
  slot_.next();
}

void RowFormatter::skip() { slot_.next(); }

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

Outcome export_file(dbfile::File& file, io::BufferedWriter& out,
                    const ExportShape& shape, CodePage& code_page,
                    std::size_t block_size) {
  Outcome result;
  out.append(export_prologue(shape));
  dbfile::RecordReader reader(file, dbfile::kHeaderSize, block_size);
  RowFormatter rows(shape, code_page);
  dbfile::Record rec;
  while (out.status().ok() && reader.read(&rec)) {
    ++result.slots;
    if (takes(shape.records, rec)) {
      rows.append(out, rec);
    } else {
      rows.skip();
    }
  }
  if (out.status().ok() && reader.status().ok()) {
    out.append(export_epilogue(shape));
  }
  result.read = reader.status();
  out.flush();
  result.write = out.status();
  return result;
}

}  // namespace list
