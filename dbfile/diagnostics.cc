/*
 * Builds each diagnostic as one whole line before a single call to write_error_line, so that its
 * parts are never written separately.
 */
#include "dbfile/diagnostics.h"

#include <string>

namespace dbfile {

void report(std::string_view prog, std::string_view what, const Status& st) {
  // The explicit view selects the overload that takes the message as text.
  report(prog, what, std::string_view(st.reason()));
}

void report(std::string_view prog, std::string_view what,
            std::string_view message) {
  std::string line;
  line.append(prog).append(": ").append(what).append(": ");
  line.append(message).append("\n");
  write_error_line(line);
}

void report(std::string_view prog, std::string_view message) {
  std::string line;
  line.append(prog).append(": ").append(message).append("\n");
  write_error_line(line);
}

}  // namespace dbfile
