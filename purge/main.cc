// dbpurge: removes the records flagged deleted from sp.dat, in place.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/standard_output.h"
#include "dbfile/file.h"
#include "dbfile/journal_name.h"
#include "dbfile/layout.h"
#include "list/code_page.h"
#include "list/terminal.h"
#include "purge/preview.h"
#include "purge/purge.h"

namespace {

constexpr const char* kProg = "dbpurge";
constexpr const char* kMessage =
    "Removing deleted records from the cocktail database...";
constexpr int kFailure = cli::kFailureStatus;

constexpr const char* kUsage =
    "usage: dbpurge [-n|--dry-run] [-v|--verbose] [FILE]\n";
constexpr const char* kHelp =
    "usage: dbpurge [-n|--dry-run] [-v|--verbose] [FILE]\n"
    "\n"
    "Removes every record flagged deleted from FILE (sp.dat in the current\n"
    "directory when none is named), compacting the file in place: the\n"
    "other records move up in their old order and the slots freed at the\n"
    "end become blank spare slots. The file keeps its length. An\n"
    "interrupted purge is finished by the next one, from the journal\n"
    "FILE-journal beside the file's real path, bound to what the file\n"
    "holds (its size, header and the part already purged). A file that\n"
    "does not hold that, such as a restored backup, is refused: if the\n"
    "backup was meant, remove the journal, then purge. A file with more\n"
    "than one name (hard links) is refused.\n"
    "\n"
    "  -n, --dry-run  change nothing: list the records a purge would remove\n"
    "                 (as dblist lists them), then how many of how many\n"
    "  -v, --verbose  after the purge, say how many records it removed\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Example: dbpurge --dry-run other.dat\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion = "dbpurge " DB_VERSION "\n";
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

// "7 of 30 records" and what follows.
std::string count_line(std::string_view before, std::uint64_t dropped,
                       std::uint64_t read, std::string_view after) {
  std::string s(before);
  s.append(std::to_string(dropped)).append(" of ");
  s.append(std::to_string(read)).append(" records").append(after);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  using dbfile::Status;

  // A mistyped command must never run a purge: a command line with
  // anything unknown is refused before the file is opened.
  const cli::Arguments args(argc, argv);  // in UTF-8, as every name is held
  const cli::CommandLine command =
      cli::parse_purge_command_line(args.count(), args.values());
  if (const auto status = cli::answer_command_line(command, kText)) {
    return *status;
  }
  const std::string& name = command.file;  // named as given
  cli::fail_writes_past_size_limit();

  cli::StandardOutput stdout_sink;
  const bool terminal = stdout_sink.is_terminal();
  dbfile::BufferedWriter out(stdout_sink, dbfile::kOutputBufferSize, terminal);

  // Every line after the message starts with its line end, as the
  // listing's do; on a terminal the last line is ended before a
  // diagnostic and when the run ends, so that the diagnostic or the
  // prompt starts a line of its own. Redirected, the output stays as
  // scripts know it: no final line end.
  bool line_open = false;  // something stands on the last line
  const auto end_output = [&] {
    if (terminal && line_open) out.put_text("\n");
    line_open = false;
    out.flush();
  };
  const auto fail = [&](std::string_view what, auto reason) {
    end_output();
    cli::report(kProg, what, reason);
    return kFailure;
  };
  const auto output_failed = [&] {
    // A reader of the dry run's list that went away (dbpurge -n | head)
    // is no news, as for dblist; a purge's output is never cut short so.
    if (!command.dry_run || out.status().code() != EPIPE) {
      cli::report(kProg, cli::kStandardOutputName, out.status());
    }
    return kFailure;
  };

  if (!command.dry_run) {
    // The message comes first, before the file is touched; if even that
    // fails, the file is left alone.
    out.put_text(kMessage);
    line_open = true;
    if (!out.flush().ok()) return output_failed();
  }

  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  Status st = fs.open(
      name,
      command.dry_run ? dbfile::OpenMode::kRead : dbfile::OpenMode::kUpdate,
      &file);
  // A second purge waits for the first; a dry run waits for a purge too,
  // and previews what it left.
  if (st.ok()) {
    st = file->lock(command.dry_run ? dbfile::LockKind::kShared
                                    : dbfile::LockKind::kExclusive,
                    [&] {
                      end_output();
                      cli::report(kProg, name, cli::kWaitingForLock);
                    });
  }
  if (!st.ok()) return fail(name, st);

  std::string summary;
  if (command.dry_run) {
    // A half-compacted file would preview as nonsense.
    st = dbfile::check_not_interrupted(fs, name);
    if (!st.ok()) return fail(name, st);
    // The listing's lines, shown to a terminal as dblist shows them.
    std::unique_ptr<listing::CodePage> code_page;
    std::optional<listing::TerminalNames> names;
    if (terminal) {
      if (cli::terminal_takes_utf8()) {
        code_page = listing::CodePage::open(cli::kDefaultEncoding);
      }
      names.emplace(code_page.get());
    }
    const purge::Preview preview =
        purge::preview_purge(*file, out, names ? &*names : nullptr);
    st = preview.read;
    line_open = preview.records_dropped > 0;
    summary = count_line("\n", preview.records_dropped, preview.records_read,
                         " would be removed");
  } else {
    const purge::Outcome outcome = purge::purge_file(fs, *file, name, {}, [&] {
      end_output();
      cli::report(kProg, name, "finishing an interrupted purge");
    });
    if (!outcome.status.ok()) {
      (void)file->close();
      return fail(outcome.status.culprit() == dbfile::Culprit::kJournal
                      ? outcome.journal
                      : name,
                  outcome.status);
    }
    if (command.verbose) {
      summary = count_line("\nremoved ", outcome.records_dropped,
                           outcome.records_read, "");
    }
  }
  st.update(file->close());
  if (!st.ok()) return fail(name, st);
  out.put_text(summary);
  line_open = line_open || !summary.empty();
  end_output();
  if (!out.status().ok()) return output_failed();
  return 0;
}
