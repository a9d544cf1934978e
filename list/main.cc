// dblist: lists every slot of sp.dat, one line each.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "cli/background_sink.h"
#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/standard_output.h"
#include "dbfile/file.h"
#include "dbfile/journal_name.h"
#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "list/code_page.h"
#include "list/export.h"
#include "list/listing.h"

namespace {

constexpr const char* kProg = "dblist";
constexpr int kFailure = cli::kFailureStatus;

constexpr const char* kUsage =
    "usage: dblist [--format=text|csv|json] [--encoding=NAME] [FILE]\n";
constexpr const char* kHelp =
    "usage: dblist [--format=text|csv|json] [--encoding=NAME] [FILE]\n"
    "\n"
    "Lists every 512-byte slot of FILE (sp.dat in the current directory\n"
    "when none is named), one line each: the slot number, the first 30\n"
    "characters of its record, and a word for each flag (favourite; system,\n"
    "user or spare; deleted or live). The file is only read. On a terminal\n"
    "a control character in a name shows as '?' and, where the terminal\n"
    "takes UTF-8, the rest is converted from the file's code page.\n"
    "\n"
    "  --format=text  the listing (the default)\n"
    "  --format=csv   RFC 4180, LF line ends, a header row\n"
    "                 slot,name,favourite,kind,deletion,text\n"
    "  --format=json  JSON Lines: one object per slot with those keys\n"
    "  --encoding=NAME\n"
    "                 the file's code page, converted to UTF-8 in the\n"
    "                 exports and on a terminal (default cp437)\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Example: dblist --format=json | jq -r 'select(.kind == \"user\") | "
    ".name'\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion = "dblist " DB_VERSION "\n";
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

}  // namespace

int main(int argc, char** argv) {
  using dbfile::Status;

  const cli::CommandLine command = cli::parse_list_command_line(argc, argv);
  if (const auto status = cli::answer_command_line(command, kText)) {
    return *status;
  }
  const std::string& name = command.file;  // named as given

  cli::StandardOutput stdout_sink;
  // A terminal is shown names as text (listing::TerminalNames), converted
  // when it takes UTF-8.
  const bool text_to_terminal =
      command.format == cli::Format::kText && stdout_sink.is_terminal();
  const bool utf8_terminal = text_to_terminal && cli::terminal_takes_utf8();
  // The converter is loaded only when something is converted (or a name
  // is to be checked): a redirected listing is the file's own bytes.
  // A terminal the default code page cannot be converted for (the
  // system lacks the converter) is sent ASCII only, as any other.
  const bool must_convert =
      command.format != cli::Format::kText || command.encoding_given;
  std::unique_ptr<listing::CodePage> code_page;
  if (must_convert || utf8_terminal) {
    code_page = listing::CodePage::open(command.encoding);
    if (code_page == nullptr && must_convert) {
      return cli::refuse(kText, "unknown encoding '" + command.encoding + "'");
    }
  }

  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  Status st = fs.open(name, dbfile::OpenMode::kRead, &file);
  // A running purge is waited for: the listing shows what it left.
  if (st.ok()) st = file->lock(dbfile::LockKind::kShared);
  // With the lock held: a half-compacted file is not listed.
  if (st.ok()) st = dbfile::check_not_interrupted(fs, name);
  if (!st.ok()) {
    cli::report(kProg, name, st);
    return kFailure;
  }

  std::optional<listing::TerminalNames> terminal_names;
  if (text_to_terminal) {
    terminal_names.emplace(utf8_terminal ? code_page.get() : nullptr);
  }
  // A terminal sees each line as soon as its record is read. Into a pipe
  // a second thread writes while the next buffer is made.
  cli::BackgroundSink background(stdout_sink);
  dbfile::Sink* sink = &stdout_sink;
  if (stdout_sink.is_pipe()) sink = &background;
  dbfile::BufferedWriter out(*sink, stdout_sink.write_size(),
                             stdout_sink.is_terminal());
  const listing::Outcome result =
      command.format == cli::Format::kText
          ? listing::list_file(*file, out, dbfile::kDefaultBlockSize,
                               terminal_names ? &*terminal_names : nullptr)
          : listing::export_file(*file, out,
                                 command.format == cli::Format::kCsv
                                     ? listing::ExportFormat::kCsv
                                     : listing::ExportFormat::kJson,
                                 *code_page);
  Status closed = file->close();

  int status = 0;
  if (!result.write.ok()) {
    // A reader that went away (dblist | head) is no news to anyone.
    if (result.write.code() != EPIPE) {
      cli::report(kProg, cli::kStandardOutputName, result.write);
    }
    status = kFailure;
  }
  st = result.read;
  st.update(closed);
  if (!st.ok()) {
    if (status == 0) cli::report(kProg, name, st);
    status = kFailure;
  }
  return status;
}
