#include "cli/command_line.h"

#include "cli/diagnostics.h"
#include "cli/standard_output.h"
#include "dbfile/text_output.h"

namespace cli {

using dbfile::Status;
namespace {

enum class Request {
  kRun,       // no arguments: do the work on the file
  kHelp,      // --help alone
  kVersion,   // --version alone
  kBadUsage,  // anything else: the file must not be touched
};

Request parse_command_line(int argc, const char* const* argv) {
  if (argc <= 1) return Request::kRun;
  if (argc > 2) return Request::kBadUsage;
  const std::string_view arg = argv[1];
  if (arg == "--help") return Request::kHelp;
  if (arg == "--version") return Request::kVersion;
  return Request::kBadUsage;
}

// Under the write rule, so that it reads the same on every host as the
// programs' other output.
Status print_text(std::string_view text) {
  StandardOutput sink;
  dbfile::TextOutput out(sink, false);
  out.put(text);
  return out.flush();
}

}  // namespace

std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const ProgramText& text) {
  const Request request = parse_command_line(argc, argv);
  if (request == Request::kRun) return std::nullopt;
  if (request == Request::kBadUsage) {
    write_error_line(text.usage);
    return kUsageStatus;
  }
  const Status st =
      print_text(request == Request::kHelp ? text.help : text.version);
  if (!st.ok()) {
    report(text.name, kStandardOutputName, st);
    return kFailureStatus;
  }
  return 0;
}

}  // namespace cli
