// Text for a console that takes UTF-16 (Windows): the UTF-8 the programs
// write reaches it in pieces, and a piece may end inside a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace cli {

// The length of `s` less a UTF-8 sequence at its end that more bytes
// could complete (at most 3 bytes, to be held for the next piece). Bytes
// that no byte could complete count as whole: they convert to U+FFFD
// however they are cut.
inline std::size_t utf8_whole_prefix(std::string_view s) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  std::size_t lead = s.size();
  std::size_t after = 0;  // continuation bytes after the lead byte
  while (lead > 0 && after < 3 && (byte(lead - 1) & 0xC0) == 0x80) {
    --lead;
    ++after;
  }
  if (lead == 0) return s.size();
  const unsigned c = byte(lead - 1);
  std::size_t length = 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
  }
  return after + 1 < length ? lead - 1 : s.size();
}

}  // namespace cli
