// What the programs show names with: the file's code page, and on a
// terminal the names as text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "text/code_page.h"
#include "text/terminal.h"

namespace cli {

class ShownText {
 public:
  // Opens the code page `encoding` where text is to be converted
  // (`convert`, which also checks the name), or where names go to a
  // terminal (`to_terminal`) that takes UTF-8. A terminal that does not,
  // or whose code page the system cannot convert, is sent ASCII only.
  // False when a conversion was asked for and the system does not know
  // `encoding`. Nothing converted, nothing is loaded: a redirected
  // listing is the file's own bytes.
  bool open(const std::string& encoding, bool convert, bool to_terminal);

  // The code page, or nullptr where none was needed.
  text::CodePage* code_page() const { return code_page_.get(); }
  // Names as a terminal is to see them, or nullptr where they do not go
  // to a terminal.
  text::TerminalNames* terminal_names() { return names_ ? &*names_ : nullptr; }

 private:
  std::unique_ptr<text::CodePage> code_page_;
  std::optional<text::TerminalNames> names_;
};

}  // namespace cli
