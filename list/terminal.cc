#include "list/terminal.h"

namespace listing {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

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
  // A code page may map a byte to a C0 or C1 control character, which a
  // terminal would act on: U+0000-U+001F, U+007F, and C2 80-C2 9F.
  std::size_t out = 0;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const auto u = static_cast<unsigned char>(shown_[i]);
    if (u == 0xC2 && i + 1 < shown_.size() &&
        static_cast<unsigned char>(shown_[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(shown_[i + 1]) >= 0x80) {
      shown_[out++] = '?';
      ++i;
    } else {
      shown_[out++] = is_control(u) ? '?' : shown_[i];
    }
  }
  shown_.resize(out);
  return shown_;
}

}  // namespace listing
