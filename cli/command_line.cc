#include "cli/command_line.h"

#include <string>
#include <string_view>

#include "cli/diagnostics.h"
#include "cli/standard_output.h"
#include "io/buffered_writer.h"

namespace cli {
namespace {

using io::Status;

// In the host's line ends, as its other tools print theirs: LF on POSIX,
// CR LF (the write rule's) on Windows. Only the listing keeps the file's.
Status print_text(std::string_view text) {
  StandardOutput sink;
  io::BufferedWriter out(sink, cli::kOutputBufferSize);
#ifdef _WIN32
  out.put_text(text);
#else
  out.append(text);
#endif
  return out.flush();
}

// What --version says after the program's name and version, as other
// free tools say it: the same for every program of the project.
constexpr std::string_view kNotice =
    "Copyright (C) 2026 the cocktail-db-tools authors.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace

int refuse(const ProgramText& text, std::string_view what) {
  // One write for both lines, so that nothing comes between them.
  std::string lines;
  lines.append(text.name).append(": ").append(what).append("\n");
  lines.append(text.usage);
  write_error_line(lines);
  return kUsageStatus;
}

std::optional<int> answer_command_line(const Parsed& parsed,
                                       const ProgramText& text) {
  switch (parsed.request) {
    case Request::kRun: return std::nullopt;
    case Request::kBadUsage: return refuse(text, parsed.error);
    case Request::kHelp:
    case Request::kVersion: break;
  }
  std::string shown;
  if (parsed.request == Request::kHelp) {
    shown.append(text.usage).append("\n").append(text.help_body);
    shown.append("\n").append(text.exit_status_help);
  } else {
    // "NAME (cocktail-db-tools) VERSION", then the notice.
    shown.append(text.name).append(" (cocktail-db-tools) " DB_VERSION "\n");
    shown.append(kNotice);
  }
  const Status st = print_text(shown);
  if (!st.ok()) {
    report(text.name, kStandardOutputName, st);
    return kFailureStatus;
  }
  return 0;
}

}  // namespace cli
