// Names as a terminal is to see them: text, never raw bytes that act on it.
#pragma once

#include <string>
#include <string_view>

#include "text/code_page.h"

namespace text {

class TerminalNames {
 public:
  // For a terminal that takes UTF-8 (its locale's character set), names
  // are converted from `code_page`; with nullptr the terminal takes ASCII
  // only and every other byte shows as '?'.
  explicit TerminalNames(CodePage* code_page) : code_page_(code_page) {}

  // `name` with each control character (0x00-0x1F, 0x7F; a final LF
  // too) shown as '?', the rest converted, what the code page does not
  // map and what converts to a control character (U+0080-U+009F) or to
  // a mark, embedding, override or isolate of bidirectional text as '?':
  // one character for each byte of a single-byte code page, so the
  // columns line up (the listing pads a short name). Valid until
  // the next call.
  std::string_view show(std::string_view name);

 private:
  CodePage* code_page_;
  std::string raw_;
  std::string shown_;
};

}  // namespace text
