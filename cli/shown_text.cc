#include "cli/shown_text.h"

#include "cli/standard_output.h"

namespace cli {
namespace {

// True when `charset`, as nl_langinfo names one, is UTF-8.
bool is_utf8(const std::string& charset) {
  return charset == "UTF-8" || charset == "utf8";
}

}  // namespace

bool ShownText::open(const std::string& encoding, bool convert, Names names) {
  bool utf8 = names == Names::kAsUtf8;
  if (names == Names::kToTerminal) {
    const std::string charset = terminal_character_set();
    utf8 = is_utf8(charset);
    // Another character set than UTF-8 is given the names converted to it
    // through UTF-8; one the system cannot convert to, ASCII alone.
    if (!utf8 && !charset.empty()) {
      terminal_ = text::CharacterSet::open(charset);
    }
  }
  convert = convert || names == Names::kAsUtf8;
  if (convert || utf8 || terminal_ != nullptr) {
    code_page_ = text::CodePage::open(encoding);
    if (code_page_ == nullptr && convert) return false;
  }
  if (code_page_ == nullptr) terminal_.reset();
  if (names != Names::kAsTheyAre) {
    names_.emplace(utf8 || terminal_ != nullptr ? code_page_.get() : nullptr,
                   terminal_.get());
  }
  return true;
}

}  // namespace cli
