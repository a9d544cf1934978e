#include "os/windows_path.h"

#include <windows.h>

namespace os {
namespace {

// Paths this long or longer are given the \\?\ prefix: MAX_PATH less the
// 12 characters CreateDirectory keeps for a short name, as the
// directories on the way are bound by that.
constexpr std::size_t kLongPath = MAX_PATH - 12;

constexpr std::wstring_view kVerbatim = LR"(\\?\)";
constexpr std::wstring_view kDevice = LR"(\\.\)";
constexpr std::wstring_view kVerbatimUnc = LR"(\\?\UNC\)";
constexpr std::wstring_view kUnc = LR"(\\)";

}  // namespace

std::wstring to_utf16(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int in = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, w.data(), n);
  return w;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int in = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), in, s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring windows_path(const std::string& path) {
  std::wstring wide = to_utf16(path);
  if (wide.starts_with(kVerbatim) || wide.starts_with(kDevice)) return wide;
  // The full form: the current directory put in front, '/' as '\', "."
  // and ".." resolved, as the system would do for an unprefixed path
  // and does not do for a prefixed one.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size <= kLongPath) return wide;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return wide;
  full.resize(n);
  if (full.starts_with(kVerbatim) || full.starts_with(kDevice)) return full;
  if (full.starts_with(kUnc)) {
    return std::wstring(kVerbatimUnc).append(full, kUnc.size());
  }
  return std::wstring(kVerbatim).append(full);
}

}  // namespace os
