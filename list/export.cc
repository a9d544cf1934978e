#include "list/export.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dbfile/layout.h"
#include "dbfile/slot_pass.h"
#include "io/cursor.h"
#include "list/escape.h"
#include "list/prologue.h"
#include "list/trim.h"
#include "text/json_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace list {
namespace {

// The words of the kind and deletion flags: the flag's byte, its word,
// and the word of any other byte (or of a record too short to have one),
// looked up by the flag as Record::at() gives it.
struct FlagWords {
  constexpr FlagWords(
      const std::array<std::pair<int, std::string_view>, 3>& known,
      std::string_view other) {
    for (auto& w : by_flag) w = other;
    longest_ = other.size();
    for (const auto& [byte, word] : known) {
      by_flag[static_cast<std::size_t>(byte) + 1] = word;
      longest_ = std::max(longest_, word.size());
    }
  }
  std::string_view operator()(int flag) const {
    return by_flag[flag == dbfile::kAbsent
                       ? 0
                       : static_cast<std::size_t>(flag) + 1];
  }
  // The longest of them.
  constexpr std::size_t longest() const { return longest_; }

  std::array<std::string_view, 257> by_flag{};
  std::size_t longest_ = 0;
};

inline constexpr FlagWords kKindWords = {
    {{{'y', "system"}, {'n', "user"}, {' ', "spare"}}}, "unknown"};
// No CSV reader takes "blank" for a missing value, as several do "none".
inline constexpr FlagWords kDeletionWords = {
    {{{'y', "deleted"}, {'n', "live"}, {' ', "blank"}}}, "unknown"};

// How a row is written: a csv record, a JSON object, an SQL INSERT of its
// own, one of the rows of an INSERT of many (--dialect=sqlite), or a line
// of PostgreSQL's COPY text (--dialect=postgresql).
enum class Form { kCsv, kJson, kInsert, kInsertRow, kCopy };

constexpr Form form_of(const ExportShape& shape) {
  switch (shape.format) {
    case ExportFormat::kCsv: return Form::kCsv;
    case ExportFormat::kJson: return Form::kJson;
    case ExportFormat::kSql: break;
  }
  switch (shape.dialect) {
    case SqlDialect::kSqlite: return Form::kInsertRow;
    case SqlDialect::kPostgresql: return Form::kCopy;
    case SqlDialect::kAny: break;
  }
  return Form::kInsert;
}

constexpr bool is_insert(Form f) {
  return f == Form::kInsert || f == Form::kInsertRow;
}

// The favourite flag's words: 1 and 0 wherever a number or a boolean is
// read from text (csv, SQL, COPY into a boolean), JSON's own elsewhere.
template <Form F>
constexpr std::string_view favourite_word(bool favourite) {
  if constexpr (F == Form::kJson) return favourite ? "true" : "false";
  return favourite ? "1" : "0";
}

template <Form F>
constexpr std::size_t longest_favourite_word() {
  return std::max(favourite_word<F>(true).size(),
                  favourite_word<F>(false).size());
}

// The quote around a text value, or '\0' for none.
template <Form F>
constexpr char quote_of() {
  if constexpr (F == Form::kJson) return '"';
  if constexpr (is_insert(F)) return '\'';
  return '\0';
}

// A column's JSON key, "name": its name, two quotes and a colon.
constexpr std::size_t json_key_size(Column c) {
  return column_name(c).size() + 3;
}

// The key made from the column's name at compile time.
template <Column C>
struct JsonKey {
  static constexpr std::size_t kSize = json_key_size(C);
  static constexpr std::array<char, kSize> make() {
    std::array<char, kSize> key{};
    key[0] = '"';
    for (std::size_t i = 0; i < column_name(C).size(); ++i) {
      key[i + 1] = column_name(C)[i];
    }
    key[kSize - 2] = '"';
    key[kSize - 1] = ':';
    return key;
  }
  static constexpr std::array<char, kSize> kText = make();
  static constexpr std::string_view view() { return {kText.data(), kSize}; }
};

// Without the spaces at its end.
std::string_view trimmed(std::string_view s) {
  return s.substr(0, size_without_trailing_spaces(s.data(), s.size()));
}

// Which bytes a format takes as they are: printable ASCII but its two
// special characters (what csv quotes, json escapes, sql doubles, COPY
// escapes).
using PlainBytes = std::array<bool, 256>;

PlainBytes plain_bytes(char special1, char special2) {
  PlainBytes t{};
  for (std::size_t c = 0x20; c < 0x7F; ++c) t[c] = true;
  t[static_cast<unsigned char>(special1)] = false;
  t[static_cast<unsigned char>(special2)] = false;
  return t;
}

// A text that the format takes as it is. Most records hold nothing else.
// The two special bytes are in `plain` too; the vector loop, where there
// is one, tests them itself.
bool is_plain(std::string_view text, [[maybe_unused]] char special1,
              [[maybe_unused]] char special2, const PlainBytes& plain) {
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
  v.kind = kKindWords(record.at(dbfile::kKindPos));
  v.deletion = kDeletionWords(record.at(dbfile::kDeletionPos));
  return v;
}

// The most digits of a slot number (any 64-bit one).
constexpr std::size_t kMaxDigits = 20;

// The most column `c` writes in a row of form F whose text fields are
// taken as they are: its JSON key, its quotes and its longest value.
template <Form F>
std::size_t plain_value_bound(Column c) {
  const std::size_t key = F == Form::kJson ? json_key_size(c) : 0;
  const std::size_t quotes = quote_of<F>() == '\0' ? 0 : 2;
  switch (c) {
    case Column::kSlot: return key + kMaxDigits;
    case Column::kName: return key + quotes + dbfile::kNameWidth;
    case Column::kFavourite: return key + longest_favourite_word<F>();
    case Column::kKind: return key + quotes + kKindWords.longest();
    case Column::kDeletion: return key + quotes + kDeletionWords.longest();
    case Column::kText: return key + quotes + dbfile::kFavouritePos;
    case Column::kRecipe:
      return key + quotes + dbfile::kFavouritePos - dbfile::kNameWidth;
  }
  return 0;
}

// The rows of one INSERT in the sqlite dialect: in one statement, each
// row costs sqlite3 less than its own; more gain nothing measurable.
constexpr std::uint64_t kRowsPerInsert = 500;

}  // namespace

// The rows of one shape. Each form's row is made by code of its own, so
// that its fixed pieces are copied as constants: a row costs little more
// than its bytes.
class RowFormatter::Rows {
 public:
  Rows(const ExportShape& shape, CodePage& code_page)
      : shape_(shape),
        form_(form_of(shape)),
        code_page_(code_page),
        keeps_ascii_(code_page.keeps_ascii()) {
    switch (form_) {
      case Form::kCsv:
        special1_ = shape.delimiter;
        special2_ = '"';
        break;
      case Form::kJson:
        special1_ = '"';
        special2_ = '\\';
        break;
      case Form::kInsert:
      case Form::kInsertRow:
        special1_ = special2_ = '\'';
        insert_ = "INSERT INTO " + sql_identifier(shape.table) + " VALUES";
        insert_ += form_ == Form::kInsertRow ? "\n(" : "(";
        break;
      case Form::kCopy: special1_ = special2_ = '\\'; break;
    }
    plain_ = plain_bytes(special1_, special2_);
    switch (form_) {
      case Form::kCsv: row_bound_ = plain_row_bound<Form::kCsv>(); break;
      case Form::kJson: row_bound_ = plain_row_bound<Form::kJson>(); break;
      case Form::kInsert: row_bound_ = plain_row_bound<Form::kInsert>(); break;
      case Form::kInsertRow:
        row_bound_ = plain_row_bound<Form::kInsertRow>();
        break;
      case Form::kCopy: row_bound_ = plain_row_bound<Form::kCopy>(); break;
    }
    default_columns_ =
        std::equal(shape.columns.begin(), shape.columns.end(),
                   kDefaultColumns.begin(), kDefaultColumns.end());
  }

  // The row of slot `slot` holding `record`. A record whose text the
  // format takes as it is (most) is made in the writer's buffer, its text
  // fields copied as they are, the code page keeping ASCII; any other is
  // converted and quoted in a string first. Inlined whole, so that the
  // cursor stays in registers.
  template <Form F>
  [[gnu::flatten]] void append(io::BufferedWriter& out, std::string_view slot,
                               const dbfile::Record& record) {
    const Values v = values_of(record);
    if (keeps_ascii_ && is_plain(v.text, special1_, special2_, plain_)) {
      if (io::Cursor o = out.room(row_bound_)) {
        put_row<F, true>(o, slot, v);
        out.keep(o);
      }
    } else {
      line_.clear();
      put_row<F, false>(line_, slot, v);
      out.append(line_);  // exports end their lines in LF alone
    }
    if constexpr (F == Form::kInsertRow) {
      if (++in_insert_ == kRowsPerInsert) in_insert_ = 0;
    }
    out.end_line();
  }

  // What ends the rows: the statement the last rows are in (sqlite).
  std::string_view end_of_rows() const { return in_insert_ > 0 ? ";\n" : ""; }

  Form form() const { return form_; }

 private:
  // What a row of form F starts and ends with: of an INSERT of many rows
  // the first starts it and the last ends it, the others are joined by
  // commas.
  static constexpr std::string_view kJoin = ",\n(";
  static constexpr std::string_view kInsertEnd = ");\n";
  static constexpr std::string_view kValuesEnd = ")";
  template <Form F>
  std::string_view row_start() const {
    if constexpr (F == Form::kJson) return "{";
    if constexpr (F == Form::kInsert) return insert_;
    if constexpr (F == Form::kInsertRow) {
      return in_insert_ == 0 ? std::string_view(insert_) : kJoin;
    }
    return "";
  }
  template <Form F>
  std::string_view row_end() const {
    if constexpr (F == Form::kJson) return "}\n";
    if constexpr (F == Form::kInsert) return kInsertEnd;
    if constexpr (F == Form::kInsertRow) {
      return in_insert_ + 1 == kRowsPerInsert ? kInsertEnd : kValuesEnd;
    }
    return "\n";
  }
  // The longest of each, whatever the row's place in its INSERT.
  template <Form F>
  std::size_t longest_start() const {
    if constexpr (F == Form::kInsertRow) {
      return std::max(insert_.size(), kJoin.size());
    }
    return row_start<F>().size();
  }
  template <Form F>
  std::size_t longest_end() const {
    if constexpr (F == Form::kInsertRow) {
      return std::max(kInsertEnd.size(), kValuesEnd.size());
    }
    return row_end<F>().size();
  }
  template <Form F>
  char separator() const {
    if constexpr (F == Form::kCsv) return shape_.delimiter;
    if constexpr (F == Form::kCopy) return '\t';
    return ',';
  }

  // The most a row of the shape whose text fields are taken as they are
  // writes, as put_row() writes it: its longest start and end, the
  // separators and each column's most.
  template <Form F>
  std::size_t plain_row_bound() const {
    std::size_t n = longest_start<F>() + longest_end<F>();
    n += shape_.columns.size() - 1;
    for (const Column c : shape_.columns) n += plain_value_bound<F>(c);
    return n;
  }

  // A row is made of pieces (std::string_view and char), gathered in a
  // tuple and written in one go: into reserved room under a single check
  // for the whole row (io::Cursor::append_all()), or into a string. A
  // text field that the format does not take as it is is an Escaped
  // piece, converted and escaped as it is written into the string.
  class Escaped {
   public:
    explicit Escaped(std::string_view text) : text_(text) {}
    std::string_view text() const { return text_; }

   private:
    std::string_view text_;
  };

  // With kPlain the text fields are taken as they are. Into `o`, a cursor
  // (plain rows only) or a string.
  template <Form F, bool kPlain, typename Out>
  void put_row(Out& o, std::string_view slot, const Values& v) {
    if (default_columns_) {
      // Unrolled, the whole row in one write: most exports take every
      // column in its place, and a write for each field costs a check
      // each.
      put<F>(o,
             all_pieces<F, kPlain>(
                 slot, v, std::make_index_sequence<kDefaultColumns.size()>()));
    } else {
      put_each<F, kPlain>(o, slot, v);
      put<F>(o, std::tuple(row_end<F>()));
    }
  }

  template <Form F, bool kPlain, std::size_t... I>
  auto all_pieces(std::string_view slot, const Values& v,
                  std::index_sequence<I...> /*columns*/) const {
    return std::tuple_cat(
        std::tuple(row_start<F>()),
        field_pieces<F, kPlain, kDefaultColumns[I], I == 0>(slot, v)...,
        std::tuple(row_end<F>()));
  }

  // A column's pieces after the separator before it, but for the first.
  template <Form F, bool kPlain, Column C, bool kFirst>
  auto field_pieces(std::string_view slot, const Values& v) const {
    if constexpr (kFirst) {
      return column_pieces<F, kPlain, C>(slot, v);
    } else {
      return std::tuple_cat(std::tuple(separator<F>()),
                            column_pieces<F, kPlain, C>(slot, v));
    }
  }

  // The row's start and the shape's columns, in its order, a write for
  // each field. (The row's end written with the last field too took more
  // instructions than the check it saved.)
  template <Form F, bool kPlain, typename Out>
  void put_each(Out& o, std::string_view slot, const Values& v) {
    bool first = true;
    for (const Column c : shape_.columns) {
      switch (c) {
        case Column::kSlot:
          put_field<F, kPlain, Column::kSlot>(o, first, slot, v);
          break;
        case Column::kName:
          put_field<F, kPlain, Column::kName>(o, first, slot, v);
          break;
        case Column::kFavourite:
          put_field<F, kPlain, Column::kFavourite>(o, first, slot, v);
          break;
        case Column::kKind:
          put_field<F, kPlain, Column::kKind>(o, first, slot, v);
          break;
        case Column::kDeletion:
          put_field<F, kPlain, Column::kDeletion>(o, first, slot, v);
          break;
        case Column::kText:
          put_field<F, kPlain, Column::kText>(o, first, slot, v);
          break;
        case Column::kRecipe:
          put_field<F, kPlain, Column::kRecipe>(o, first, slot, v);
          break;
      }
      first = false;
    }
  }

  // Column C's field, after the row's start if it is the first, after a
  // separator if not.
  template <Form F, bool kPlain, Column C, typename Out>
  void put_field(Out& o, bool first, std::string_view slot, const Values& v) {
    if (first) {
      put<F>(o, std::tuple_cat(std::tuple(row_start<F>()),
                               column_pieces<F, kPlain, C>(slot, v)));
    } else {
      put<F>(o, std::tuple_cat(std::tuple(separator<F>()),
                               column_pieces<F, kPlain, C>(slot, v)));
    }
  }

  // Column C's value, after its JSON key.
  template <Form F, bool kPlain, Column C>
  static auto column_pieces(std::string_view slot, const Values& v) {
    const auto key = [] {
      if constexpr (F == Form::kJson) {
        return std::tuple(JsonKey<C>::view());
      } else {
        return std::tuple();
      }
    }();
    if constexpr (C == Column::kSlot) {
      return std::tuple_cat(key, std::tuple(slot));
    } else if constexpr (C == Column::kName) {
      return std::tuple_cat(key, text_pieces<F, kPlain>(v.name));
    } else if constexpr (C == Column::kFavourite) {
      return std::tuple_cat(key, std::tuple(favourite_word<F>(v.favourite)));
    } else if constexpr (C == Column::kKind) {
      return std::tuple_cat(key, word_pieces<F>(v.kind));
    } else if constexpr (C == Column::kDeletion) {
      return std::tuple_cat(key, word_pieces<F>(v.deletion));
    } else if constexpr (C == Column::kText) {
      return std::tuple_cat(key, text_pieces<F, kPlain>(v.text));
    } else {
      // The text after the name's width; empty, it still points into the
      // text, as every value does.
      return std::tuple_cat(key, text_pieces<F, kPlain>(v.text.substr(std::min(
                                     v.text.size(), dbfile::kNameWidth))));
    }
  }

  // A word that needs no quoting, in the form's quotes if it has any.
  template <Form F>
  static auto word_pieces(std::string_view word) {
    constexpr char kQuote = quote_of<F>();
    if constexpr (kQuote != '\0') {
      return std::tuple(kQuote, word, kQuote);
    } else {
      return std::tuple(word);
    }
  }

  template <Form F, bool kPlain>
  static auto text_pieces(std::string_view value) {
    if constexpr (!kPlain) {
      return std::tuple(Escaped(value));
    } else if constexpr (F == Form::kCsv) {
      // Empty, it is "": an empty field loads as NULL.
      return std::tuple(value.empty() ? std::string_view(R"("")") : value);
    } else {
      return word_pieces<F>(value);
    }
  }

  template <Form F, typename... Pieces>
  static void put(io::Cursor& o, const std::tuple<Pieces...>& pieces) {
    std::apply([&](const Pieces&... p) { o.append_all(p...); }, pieces);
  }
  template <Form F, typename... Pieces>
  void put(std::string& s, const std::tuple<Pieces...>& pieces) {
    std::apply([&](const Pieces&... p) { (put_piece<F>(s, p), ...); }, pieces);
  }

  template <Form F, typename Piece>
  void put_piece(std::string& s, const Piece& piece) {
    if constexpr (std::is_same_v<Piece, char>) {
      s.push_back(piece);
    } else if constexpr (std::is_same_v<Piece, std::string_view>) {
      s.append(piece);
    } else {
      static_assert(std::is_same_v<Piece, Escaped>);
      scratch_.clear();
      code_page_.to_utf8(piece.text(), &scratch_);
      if constexpr (F == Form::kCsv) {
        append_csv_field(scratch_, shape_.delimiter, &s);
      } else if constexpr (F == Form::kJson) {
        text::append_json_string(scratch_, &s);
      } else if constexpr (is_insert(F)) {
        append_sql_string(scratch_, &s);
      } else {
        append_copy_text(scratch_, &s);
      }
    }
  }

  const ExportShape& shape_;
  Form form_;
  CodePage& code_page_;
  bool keeps_ascii_;
  char special1_ = ',';
  char special2_ = '"';
  std::string insert_;           // what an INSERT starts with, to its first row
  std::uint64_t in_insert_ = 0;  // the rows of the INSERT of many so far
  PlainBytes plain_{};
  std::size_t row_bound_ = 0;  // the most a row of plain text fields takes
  bool default_columns_ = false;
  std::string scratch_;  // a text field converted
  std::string line_;     // a row that is not plain
};

RowFormatter::RowFormatter(const ExportShape& shape, CodePage& code_page,
                           std::uint64_t first)
    : problem_(shape.problem()), slot_(first) {
  if (problem_.empty()) rows_ = std::make_unique<Rows>(shape, code_page);
}

RowFormatter::~RowFormatter() = default;

void RowFormatter::append(io::BufferedWriter& out,
                          const dbfile::Record& record) {
  if (rows_ == nullptr) {
    out.stop(io::Status::because(problem_));
    return;
  }
  const std::string_view slot = slot_.digits();
  switch (rows_->form()) {
    case Form::kCsv: rows_->append<Form::kCsv>(out, slot, record); break;
    case Form::kJson: rows_->append<Form::kJson>(out, slot, record); break;
    case Form::kInsert: rows_->append<Form::kInsert>(out, slot, record); break;
    case Form::kInsertRow:
      rows_->append<Form::kInsertRow>(out, slot, record);
      break;
    case Form::kCopy: rows_->append<Form::kCopy>(out, slot, record); break;
  }
  slot_.next();
}

void RowFormatter::skip() { slot_.next(); }

void RowFormatter::finish(io::BufferedWriter& out) {
  if (rows_ != nullptr) out.append(rows_->end_of_rows());
}

namespace {

// What comes before the first row: the byte-order mark, then the
// format's own (the csv's header row, the sql script's table).
std::string prologue(const ExportShape& shape) {
  std::string s;
  if (shape.bom) s = "\xEF\xBB\xBF";
  switch (shape.format) {
    case ExportFormat::kCsv: s += csv_prologue(shape); break;
    case ExportFormat::kSql: s += sql_prologue(shape); break;
    case ExportFormat::kJson: break;
  }
  return s;
}

std::string_view epilogue(const ExportShape& shape) {
  return shape.format == ExportFormat::kSql ? sql_epilogue(shape) : "";
}

}  // namespace

Outcome export_file(os::File& file, io::BufferedWriter& out,
                    const ExportShape& shape, CodePage& code_page,
                    std::size_t block_size, const dbfile::Selection& slots,
                    io::Progress& progress) {
  if (const std::string why = shape.problem(); !why.empty()) {
    out.stop(io::Status::because(why));
    return {0, {}, out.status()};
  }
  out.append(prologue(shape));
  RowFormatter rows(shape, code_page, slots.found.first);
  const auto row = [&](const dbfile::Record& rec, bool taken) {
    if (taken && takes(shape.records, rec)) {
      rows.append(out, rec);
    } else {
      rows.skip();
    }
  };
  const dbfile::Pass pass =
      dbfile::each_selected_slot(file, out, slots, row, block_size, progress);
  // A script cut short by a read error is left without its end, so that
  // neither sqlite3 nor psql loads part of it; so is one whose data ended
  // before a slot the list named (standard input, read once, tells so
  // only at its end).
  const bool reached =
      slots.found.first + pass.slots > slots.set.highest_named();
  if (out.status().ok() && pass.read.ok() && reached) {
    rows.finish(out);
    out.append(epilogue(shape));
  }
  return {pass.slots, pass.read, out.flush()};
}

}  // namespace list
