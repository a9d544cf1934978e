#include "text/json_string.h"

#include <array>
#include <cstddef>

namespace text {

void append_json_string(std::string_view utf8, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes copied as they are: all but the controls, the two escaped
  // characters, and 0xC2, the lead byte of the C1 controls (and of
  // U+00A0-U+00BF, which go as they are once looked at).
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
    // Runs of characters that need nothing are appended whole.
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

std::string json_string(std::string_view utf8) {
  std::string out;
  append_json_string(utf8, &out);
  return out;
}

}  // namespace text
