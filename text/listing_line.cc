#include "text/listing_line.h"

#include <string>

namespace text {

using line_detail::kNumberRoom;
using line_detail::kWords;
using line_detail::kWordsSize;
using line_detail::words_of;

// The same line with the name as the terminal shows it, padded to its
// column when the record ended early.
void LineFormatter::append_for_terminal(io::BufferedWriter& out,
                                        const dbfile::Record& record) {
  char* start = out.reserve(kNumberRoom);
  if (start == nullptr) return;
  out.unreserve(
      static_cast<std::size_t>(start + kNumberRoom - put_number(start)));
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
