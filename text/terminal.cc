#include "text/terminal.h"

namespace text {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the UTF-8 of a character at the start of `s` that a
// terminal would act on or that would reorder the text after it, or 0:
// C0 controls and DEL; C1 controls (U+0080-U+009F); the marks and
// embeddings of bidirectional text (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), which could make a name read as another.
std::size_t control_length(std::string_view s) {
  const auto at = [&](std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  };
  const unsigned c = at(0);
  if (is_control(static_cast<unsigned char>(c))) return 1;
  if (c == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
  if (c == 0xD8 && at(1) == 0x9C) return 2;
  if (c != 0xE2) return 0;
  if (at(1) == 0x80 &&
      (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE))) {
    return 3;
  }
  if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 3;
  return 0;
}

}  // namespace

std::string_view TerminalNames::show(std::string_view name) {
  raw_.assign(name);
  for (char& c : raw_) {
    const auto u = static_cast<unsigned char>(c);
    if (is_control(u) || (code_page_ == nullptr && u >= 0x80)) c = '?';
  }
  if (code_page_ == nullptr) return raw_;
  shown_.clear();
  code_page_->to_utf8(raw_, &shown_, "?");
  // A code page may map a byte to a control character (CP1255 has the
  // marks of bidirectional text; UTF-8 names hold anything).
  std::size_t out = 0;
  for (std::size_t i = 0; i < shown_.size();) {
    const std::size_t n = control_length(std::string_view(shown_).substr(i, 3));
    if (n == 0) {
      shown_[out++] = shown_[i++];
    } else {
      shown_[out++] = '?';
      i += n;
    }
  }
  shown_.resize(out);
  if (terminal_ == nullptr) return shown_;
  converted_.clear();
  terminal_->from_utf8(shown_, &converted_);
  return converted_;
}

}  // namespace text
