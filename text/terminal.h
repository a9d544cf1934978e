// Names as a terminal is to see them: text, never raw bytes that act on it.
#pragma once

#include <string>
#include <string_view>

#include "text/code_page.h"

namespace text {

class TerminalNames {
 public:
  // Names are converted from `code_page` to UTF-8, and from that to
  // `terminal` where the terminal's character set (its locale's) is not
  // UTF-8, each character it lacks shown as '?'. With no code page the
  // terminal takes ASCII only and every other byte shows as '?'.
  explicit TerminalNames(CodePage* code_page, CharacterSet* terminal = nullptr)
      : code_page_(code_page), terminal_(terminal) {}

  // `name` with each control character (0x00-0x1F, 0x7F; a final LF
  // too) shown as '?', the rest converted, what the code page does not
  // map and what converts to a control character (U+0080-U+009F) or to
  // a mark, embedding, override or isolate of bidirectional text as '?':
  // one character for each byte of a single-byte code page, so the
  // columns line up (the listing pads a short name). In the terminal's
  // character set; valid until the next call.
  std::string_view show(std::string_view name);

 private:
  CodePage* code_page_;
  CharacterSet* terminal_;
  std::string raw_;
  std::string shown_;
  std::string converted_;  // shown_ in the terminal's character set
};

}  // namespace text
