/*
 * Decides by argument count first, so argv[1] is read only when it exists; text is printed through
 * a TextOutput whose flush gives the status returned.
 */
#include "dbfile/command_line.h"

#include "dbfile/text_output.h"

namespace dbfile {

Request parse_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return Request::kRun;
  if (argc > 2) return Request::kBadUsage;
  const std::string_view arg = argv[1];
  if (arg == "--help") return Request::kHelp;
  if (arg == "--version") return Request::kVersion;
  return Request::kBadUsage;
}

Status print_text(std::string_view text) {
  StandardOutput sink;
  TextOutput out(sink, false);
  out.put(text);
  return out.flush();
}

}  // namespace dbfile
