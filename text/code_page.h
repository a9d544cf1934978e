// The file's code page, converted to UTF-8 for exports and terminals.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace text {

// The file's code page when none is named: MS-DOS's.
inline constexpr const char* kDefaultCodePage = "cp437";

// UTF-8 of U+FFFD, for what a code page does not map.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True when `s` is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool is_utf8(std::string_view s);

class CodePage {
 public:
  // The platform's converter for `name` (iconv's names on POSIX; on
  // Windows cp437, cp850, cp1252, latin1, utf-8 and the like, mapped to
  // code page numbers), or nullptr when it does not know the name.
  static std::unique_ptr<CodePage> open(const std::string& name);

  ~CodePage();
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // Appends `bytes` to `*out` as UTF-8; each byte or sequence the code page
  // does not map, or that the value ends inside, becomes `replacement`.
  void to_utf8(std::string_view bytes, std::string* out,
               std::string_view replacement = kReplacement);

  // True when to_utf8() gives every ASCII byte back as it is.
  bool keeps_ascii() const { return single_byte_ && ascii_as_is_; }

 private:
  struct Converter;  // the platform's handle
  CodePage() = default;
  void convert_slow(std::string_view bytes, std::string* out,
                    std::string_view replacement);
  // Sets ascii_as_is_ from the table.
  void note_ascii();

  // A code page of one byte per character (the usual case) is converted
  // through a table made once from the platform's converter: a lookup per
  // byte, where the converter costs a call per value. Multi-byte ones go
  // through the converter value by value.
  bool single_byte_ = false;
  // UTF-8 of each byte, up to 4 bytes; length 0 for a byte not mapped.
  std::array<std::array<char, 4>, 256> utf8_{};
  std::array<unsigned char, 256> utf8_size_{};
  bool ascii_as_is_ = false;  // bytes 0x00-0x7F map to themselves
  std::unique_ptr<Converter> converter_;
};

// A character set text in UTF-8 is converted to: a terminal's, where it
// is not UTF-8 (ISO-8859-1, say).
class CharacterSet {
 public:
  // The platform's converter to `name` (iconv's names, such as
  // nl_langinfo(CODESET) gives), or nullptr when it has none. On Windows
  // always nullptr: a console is written UTF-16, and takes everything.
  static std::unique_ptr<CharacterSet> open(const std::string& name);

  ~CharacterSet();
  CharacterSet(const CharacterSet&) = delete;
  CharacterSet& operator=(const CharacterSet&) = delete;

  // Appends `utf8` to `*out` in this character set; each character it
  // lacks, and each byte that is not UTF-8, becomes '?'.
  void from_utf8(std::string_view utf8, std::string* out);

 private:
  struct Converter;  // the platform's handle
  CharacterSet() = default;
  std::unique_ptr<Converter> converter_;
};

}  // namespace text
