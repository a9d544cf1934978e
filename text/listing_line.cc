#include "text/listing_line.h"

#include <string>

namespace text {

using line_detail::kNumberBound;
using line_detail::kWords;
using line_detail::kWordsSize;
using line_detail::words_of;

// The same line with the name as the terminal shows it, padded to its
// column when the record ended early.
void LineFormatter::append_for_terminal(io::BufferedWriter& out,
                                        const dbfile::Record& record) {
  io::Cursor number = out.room(kNumberBound);
  if (!number) return;
  put_number(number);
  out.keep(number);
  // A line end inside the name is one of its characters (shown as '?').
  std::string name(record.chars.substr(0, dbfile::kNameWidth));
  if (record.line_end && name.size() < dbfile::kNameWidth) {
    name += dbfile::kLF;
  }
  out.append(terminal_->show(name));
  out.fill(' ', dbfile::kNameWidth - name.size());
  out.append(std::string_view(kWords[words_of(record)].data(), kWordsSize));
  out.end_line();
}

}  // namespace text
