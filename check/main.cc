// dbcheck: tells what is amiss in sp.dat, before anything is done to it.
#include <optional>

#include "check/file_check.h"
#include "check/journal_finding.h"
#include "check/options.h"
#include "check/report.h"
#include "cli/command_line.h"
#include "cli/database.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/top_level.h"
#include "dbfile/slot_set.h"

namespace {

constexpr const char* kProg = "dbcheck";
constexpr int kFindings = 1;

int run(int argc, char** argv) {
  check::Options command;
  if (const auto exit = cli::start(argc, argv, check::kProgram, &command)) {
    return *exit;
  }

  // Counted from here: a wait for the lock is part of the silence.
  cli::Progress progress(kProg, command.file,
                         cli::progress_style(command.progress));

  // A running purge is waited for, as dblist waits: the check sees what
  // it left, and an interrupted one is its first finding.
  std::optional<check::Finding> journal;
  cli::Opening how;
  how.interrupted = [&](os::FileSystem& fs, os::File& file,
                        const std::string& name) {
    return check::journal_finding(fs, file, name, &journal);
  };
  cli::Database db;
  if (const io::Status st = cli::open_database(kProg, command.file, how, &db);
      !st.ok()) {
    return cli::fail(kProg, db.name, st);
  }
  // A slot past the end of the data is refused before anything is written.
  dbfile::Selection slots;
  if (const auto exit =
          cli::select_slots(check::kProgram.text, db, command.slots, &slots)) {
    return *exit;
  }

  cli::Output output({});  // standard output
  check::Reporter reporter(output.writer(), command.format,
                           command.max_findings);
  if (journal) reporter.finding(*journal);
  // A journal that dbpurge will finish explains the records it repeats.
  const bool look_for_repeat =
      !journal || journal->kind != check::Kind::kJournal;
  // A finding shown on the terminal that shows the progress takes its
  // line; the progress comes back below it.
  const bool terminal = output.to_terminal();
  const check::Outcome result = check::check_file(
      *db.file,
      [&](const check::Finding& f) {
        if (terminal) progress.clear();
        reporter.finding(f);
      },
      look_for_repeat, os::kDefaultBlockSize, slots, progress);
  progress.finish();
  io::Status read = result.read;
  read.update(db.file->close());
  reporter.end_findings();
  if (read.ok()) reporter.summary(result.summary);

  // What was found is shown first, then why the check could not finish.
  const int status = cli::end_output(kProg, output, output.writer().flush(),
                                     true, db.name, read);
  if (status != 0) return status;
  return reporter.findings() == 0 ? 0 : kFindings;
}

}  // namespace

// An allocation that fails ends the work as any other failure does.
int main(int argc, char** argv) {
  return cli::run_program(kProg, run, argc, argv);
}
