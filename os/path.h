// A path's directory and last part, as the platform spells them.
#pragma once

#include <cstddef>
#include <string>

namespace os {

#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

inline bool is_separator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Where the last part of `path` begins: "dir/" before it, "name" after.
inline std::size_t base_start(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
#if defined(_WIN32)
  if (i == 0 && path.size() >= 2 && path[1] == ':') i = 2;  // "C:name"
#endif
  return i;
}

// The directory of `path` as a path of its own ("." for a bare name).
inline std::string directory_of(const std::string& path) {
  std::string dir = path.substr(0, base_start(path));
  if (dir.empty()) return ".";
  while (dir.size() > 1 && is_separator(dir.back())) dir.pop_back();
  return dir;
}

}  // namespace os
