// dbpurge: removes the records flagged deleted from sp.dat, in place.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "cli/database.h"
#include "cli/diagnostics.h"
#include "cli/shown_text.h"
#include "cli/standard_output.h"
#include "cli/terminal_line.h"
#include "cli/top_level.h"
#include "os/file.h"
#include "purge/options.h"
#include "purge/preview.h"
#include "purge/purge.h"

namespace {

constexpr const char* kProg = "dbpurge";
constexpr const char* kMessage =
    "Removing deleted records from the cocktail database...";
constexpr int kFailure = cli::kFailureStatus;

// "7 of 30 records" and what follows.
std::string count_line(std::string_view before, std::uint64_t dropped,
                       std::uint64_t read, std::string_view after) {
  std::string s(before);
  s.append(std::to_string(dropped)).append(" of ");
  s.append(std::to_string(read)).append(" records").append(after);
  return s;
}

// What dbpurge says: its lines on standard output, and diagnostics that
// start a line of their own on a terminal.
class Voice {
 public:
  Voice(io::BufferedWriter& out, bool terminal, bool dry_run)
      : out_(out), line_(out, terminal), dry_run_(dry_run) {}

  cli::TerminalLine& line() { return line_; }
  void note(std::string_view what, std::string_view reason) {
    (void)line_.end();
    cli::report(kProg, what, reason);
  }
  int fail(std::string_view what, const io::Status& st) {
    (void)line_.end();
    return cli::fail(kProg, what, st);
  }
  // A reader of the dry run's list that went away (dbpurge -n | head) is
  // no news, as for dblist; a purge's output is never cut short so.
  int output_failed() {
    cli::report_output(kProg, cli::kStandardOutputName, out_.status(),
                       dry_run_);
    return kFailure;
  }

 private:
  io::BufferedWriter& out_;
  cli::TerminalLine line_;
  bool dry_run_;
};

// What the run did, and the line that says so.
struct Work {
  io::Status status;
  std::string journal;  // how a failure of the journal names it
  std::string backup;   // and one of the backup
  std::string summary;
};

// The dry run: the lines of the records a purge would remove, as dblist
// lists them (and shows them to a terminal), then how many of how many,
// a line of its own.
Work preview(os::File& file, io::BufferedWriter& out, bool terminal,
             Voice& voice) {
  Work work;
  cli::ShownText shown;
  (void)shown.open(text::kDefaultCodePage, false,
                   terminal ? cli::Names::kToTerminal : cli::Names::kAsTheyAre);
  const purge::Preview preview =
      purge::preview_purge(file, out, shown.terminal_names());
  voice.line().wrote(preview.records_dropped > 0);
  work.status = preview.read;
  work.summary = count_line("\n", preview.records_dropped, preview.records_read,
                            " would be removed\n");
  return work;
}

// The purge, after an interrupted one is finished; with --verbose, how
// many records it removed.
Work purge_records(os::File& file, const std::string& name,
                   const purge::Options& command, Voice& voice) {
  purge::Request request;
  request.backup_suffix = command.backup_suffix;
  request.force = command.force;
  request.on_finishing = [&] {
    voice.note(name, "finishing an interrupted purge");
  };
  request.on_note = [&](const std::string& note) { voice.note(name, note); };
  const purge::Outcome outcome =
      purge::purge_file(os::system_file_system(), file, name, {}, request);
  if (!outcome.mark.empty()) {
    // Nothing to remove, so nothing changed; but what the file shows may
    // be a purge whose journal was lost.
    voice.note(name, "shows the mark of a purge whose journal was lost: " +
                         outcome.mark + "; nothing was changed; see dbcheck " +
                         name);
  }
  Work work{outcome.status, outcome.journal, outcome.backup, {}};
  const bool verbose = command.verbose;
  if (outcome.backup_not_needed && verbose) {
    voice.note(name,
               "no backup made: nothing to remove (an earlier backup is left "
               "as it was)");
  }
  if (work.status.ok() && verbose) {
    // Ended, as the dry run's count is: a log that each run appends to
    // gets a line a run.
    work.summary = count_line("\nremoved ", outcome.records_dropped,
                              outcome.records_read, "\n");
  }
  return work;
}

int run(int argc, char** argv) {
  // A mistyped command must never run a purge: a command line with
  // anything unknown is refused before the file is opened.
  purge::Options command;
  if (const auto exit = cli::start(argc, argv, purge::kProgram, &command)) {
    return *exit;
  }

  cli::StandardOutput stdout_sink;
  const bool terminal = stdout_sink.is_terminal();
  io::BufferedWriter out(stdout_sink, cli::kOutputBufferSize, terminal);
  Voice voice(out, terminal, command.dry_run);

  // The message comes first, before the file is touched; if even that
  // fails, the file is left alone.
  if (!command.dry_run && !command.quiet) {
    voice.line().put(kMessage);
    if (!out.flush().ok()) return voice.output_failed();
  }

  // A second purge waits for the first; a dry run waits for a purge too,
  // and previews what it left, but not a half-compacted file: that would
  // preview as nonsense. The purge finishes an interrupted one itself.
  cli::Opening how;
  how.mode = command.dry_run ? os::OpenMode::kRead : os::OpenMode::kUpdate;
  how.standard_input = command.dry_run;
  if (!command.dry_run) how.interrupted = nullptr;
  how.on_wait = [&](const std::string& name) {
    voice.note(name, cli::kWaitingForLock);
  };
  cli::Database db;
  io::Status st = cli::open_database(kProg, command.file, how, &db);
  if (!st.ok()) return voice.fail(db.name, st);

  const Work work = command.dry_run
                        ? preview(*db.file, out, terminal, voice)
                        : purge_records(*db.file, db.name, command, voice);
  st = work.status;
  st.update(db.file->close());
  if (!st.ok()) {
    const io::Culprit whose = st.culprit();
    return voice.fail(whose == io::Culprit::kJournal  ? work.journal
                      : whose == io::Culprit::kBackup ? work.backup
                                                      : db.name,
                      st);
  }

  voice.line().put(work.summary);
  if (!voice.line().end().ok()) return voice.output_failed();
  return 0;
}

}  // namespace

// An allocation that fails ends the work as any other failure does.
int main(int argc, char** argv) {
  return cli::run_program(kProg, run, argc, argv);
}
