// dbpurge: removes the records flagged deleted from sp.dat, in place.
#include <memory>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/file_operand.h"
#include "cli/standard_output.h"
#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/text_output.h"
#include "purge/purge.h"

namespace {

constexpr const char* kProg = "dbpurge";
constexpr const char* kMessage =
    "Removing deleted records from the cocktail database...";
constexpr int kFailure = cli::kFailureStatus;

constexpr const char* kUsage = "usage: dbpurge [FILE]\n";
constexpr const char* kHelp =
    "usage: dbpurge [FILE]\n"
    "\n"
    "Removes every record flagged deleted from FILE (sp.dat in the current\n"
    "directory when none is named), compacting the file in place: the other "
    "records move up in\n"
    "their old order and the slots freed at the end become blank spare\n"
    "slots. The file keeps its length. Back up sp.dat first: an interrupted\n"
    "purge keeps every record, but some of them may then be there twice.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion = "dbpurge " DB_VERSION "\n";
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

}  // namespace

int main(int argc, char** argv) {
  using dbfile::Status;

  // A mistyped command must never run a purge: anything but the two
  // options is refused before the file is opened.
  const cli::CommandLine command = cli::parse_purge_command_line(argc, argv);
  if (const auto status = cli::answer_command_line(command, kText)) {
    return *status;
  }
  const std::string& name = command.file;  // named as given

  // The message comes first, before the file is touched; if even that
  // fails, the file is left alone.
  cli::StandardOutput stdout_sink;
  dbfile::TextOutput out(stdout_sink, stdout_sink.is_terminal());
  out.put(kMessage);
  Status st = out.flush();
  if (!st.ok()) {
    cli::report(kProg, cli::kStandardOutputName, st);
    return kFailure;
  }

  // On a terminal the message's line is ended when the run ends, so that
  // a diagnostic or the prompt starts a line of its own; redirected, the
  // message stays as scripts know it, without a line end.
  const auto end_message = [&] {
    if (!stdout_sink.is_terminal()) return;
    out.put("\n");
    out.flush();
  };
  const auto fail = [&](std::string_view what, auto reason) {
    end_message();
    cli::report(kProg, what, reason);
    return kFailure;
  };

  if (cli::is_special_file(name.c_str())) {
    return fail(name, std::string_view("not a regular file"));
  }
  std::unique_ptr<dbfile::File> file;
  st = dbfile::open_file(name.c_str(), dbfile::OpenMode::kUpdate, &file);
  if (!st.ok()) return fail(name, st);

  st = purge::purge_file(*file).status;
  st.update(file->close());
  if (!st.ok()) return fail(name, st);
  end_message();
  if (!out.status().ok()) {
    cli::report(kProg, cli::kStandardOutputName, out.status());
    return kFailure;
  }
  return 0;
}
