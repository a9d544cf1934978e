// A count in words, for messages and reports: "1 record", "3 records".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// `n` and then `one` where n is 1, `many` otherwise.
inline std::string plural(std::uint64_t n, std::string_view one,
                          std::string_view many) {
  std::string s = std::to_string(n);
  s.push_back(' ');
  s.append(n == 1 ? one : many);
  return s;
}

}  // namespace text
