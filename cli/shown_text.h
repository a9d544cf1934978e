// What the programs show names with: the file's code page, and on a
// terminal the names as text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "text/code_page.h"
#include "text/terminal.h"

namespace cli {

// Where the names of a listing go.
enum class Names {
  kAsTheyAre,   // redirected: the file's own bytes
  kToTerminal,  // to a terminal, as it can show them
  kAsUtf8,      // anywhere, as a terminal that takes UTF-8 shows them
};

class ShownText {
 public:
  // Opens the code page `encoding` where text is to be converted
  // (`convert`, which also checks the name), or where names are shown:
  // in UTF-8 to a terminal that takes it, or anywhere (kAsUtf8); to a
  // terminal of another character set, converted to it through UTF-8. A
  // terminal whose character set, or whose file's code page, the system
  // cannot convert is sent ASCII only. False when a conversion was asked for
  // and the system does not know `encoding`. Nothing converted, nothing is
  // loaded: a redirected listing is the file's own bytes.
  bool open(const std::string& encoding, bool convert, Names names);

  // The code page, or nullptr where none was needed.
  text::CodePage* code_page() const { return code_page_.get(); }
  // Names as a terminal is to see them, or nullptr where they go as they
  // are.
  text::TerminalNames* terminal_names() { return names_ ? &*names_ : nullptr; }

 private:
  std::unique_ptr<text::CodePage> code_page_;
  std::unique_ptr<text::CharacterSet> terminal_;
  // Last: it points to both.
  std::optional<text::TerminalNames> names_;
};

}  // namespace cli
