/*
 * Loads the code page only if text or names need it, then builds the terminal's names on it.
 */
#include "cli/shown_text.h"

#include "cli/standard_output.h"

namespace cli {

bool ShownText::open(const std::string& encoding, bool convert, Names names) {
  const bool utf8 = names == Names::kAsUtf8 ||
                    (names == Names::kToTerminal && terminal_takes_utf8());
  convert = convert || names == Names::kAsUtf8;
  if (convert || utf8) {
    code_page_ = text::CodePage::open(encoding);
    if (code_page_ == nullptr && convert) return false;
  }
  if (names != Names::kAsTheyAre) {
    // With `convert` on a terminal without UTF-8, the page is loaded but names get nullptr.
    names_.emplace(utf8 ? code_page_.get() : nullptr);
  }
  return true;
}

}  // namespace cli
