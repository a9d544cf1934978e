#include "cli/shown_text.h"

#include "cli/standard_output.h"

namespace cli {

bool ShownText::open(const std::string& encoding, bool convert,
                     bool to_terminal) {
  const bool utf8_terminal = to_terminal && terminal_takes_utf8();
  if (convert || utf8_terminal) {
    code_page_ = text::CodePage::open(encoding);
    if (code_page_ == nullptr && convert) return false;
  }
  if (to_terminal) names_.emplace(utf8_terminal ? code_page_.get() : nullptr);
  return true;
}

}  // namespace cli
