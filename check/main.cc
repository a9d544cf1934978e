// dbcheck: tells what is amiss in sp.dat, before anything is done to it.
#include <memory>
#include <optional>
#include <string>

#include "check/file_check.h"
#include "check/journal_finding.h"
#include "check/options.h"
#include "check/report.h"
#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "cli/top_level.h"
#include "dbfile/file.h"
#include "dbfile/slot_set.h"

namespace {

constexpr const char* kProg = "dbcheck";
constexpr int kFindings = 1;
constexpr int kFailure = cli::kFailureStatus;

constexpr const char* kUsage =
    "usage: dbcheck [--format=text|json] [--max-findings=N] [--slots=LIST] "
    "[FILE]\n";
constexpr const char* kHelp =
    "usage: dbcheck [--format=text|json] [--max-findings=N] [--slots=LIST] "
    "[FILE]\n"
    "\n"
    "Checks FILE (sp.dat in the current directory when none is named) and\n"
    "reports, one line each, with its slot and byte offset, what the\n"
    "layout does not allow: a header that does not read back as bytes\n"
    "0-511, a slot that does not hold one record of 512 bytes (a short or\n"
    "long record, a CR or LF outside a CR LF pair, NUL bytes, a SUB inside\n"
    "a slot, the last slot cut short), a flag other than y, n or a space,\n"
    "an interrupted purge (its journal), and the mark an interrupted purge\n"
    "leaves when its journal was lost: records repeated at once, which a\n"
    "purge would keep twice. The same finding in slots in a row (same kind\n"
    "and text, at the same place in each) is one line for the run: slots\n"
    "7-9, byte 3584 in the first. Then a summary: the slots, live, deleted\n"
    "and spare, and what a purge would do. The file is only read.\n"
    "\n"
    "  --format=text     one line per finding: kind: slot N, byte X: what\n"
    "  --format=json     JSON Lines: one object per finding with kind, slot,\n"
    "                    last_slot, offset and detail, then the summary's\n"
    "  --max-findings=N  write the first N findings (N 1 or more), then a\n"
    "                    line saying how many more were left out\n"
    "  --slots=LIST      check only these slots (and the header): 7, 3-9,\n"
    "                    100- (to the end), comma-separated; the summary\n"
    "                    counts them and says nothing of a purge, and the\n"
    "                    lost journal's mark is looked for only in 1-\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Examples: dbcheck && dbpurge\n"
    "          dbcheck --slots=7-9\n"
    "\n"
    "Exit status: 0 no findings, 1 findings (written or left out), 2 bad\n"
    "usage (the file is not opened) or a slot past the end of the data,\n"
    "255 the file could not be checked, which one line on standard error\n"
    "names.\n";
constexpr const char* kVersion = "dbcheck (cocktail-db-tools) " DB_VERSION;
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

int run(int argc, char** argv) {
  check::Options command;
  if (const auto exit =
          cli::start(argc, argv, check::parse_options, kText, &command)) {
    return *exit;
  }
  const std::string& name = command.file;  // named as given

  // A running purge is waited for, as dblist waits: the check sees what
  // it left.
  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  io::Status st = fs.open(name, dbfile::OpenMode::kRead, &file);
  if (st.ok()) {
    st = file->lock(dbfile::LockKind::kShared,
                    [&] { cli::report(kProg, name, cli::kWaitingForLock); });
  }
  std::optional<check::Finding> journal;
  if (st.ok()) st = check::journal_finding(fs, *file, name, &journal);
  dbfile::Selection slots{command.slots, {}};
  if (st.ok()) st = dbfile::find_slots(*file, slots.set, &slots.found);
  if (!st.ok()) return cli::fail(kProg, name, st);
  // A slot past the end of the data is refused before anything is written.
  const std::string why = slots.found.problem(slots.set, cli::quoted(name));
  if (!why.empty()) return cli::refuse(kText, why);

  cli::Output output({});  // standard output
  check::Reporter reporter(output.writer(), command.format,
                           command.max_findings);
  if (journal) reporter.finding(*journal);
  // A journal that dbpurge will finish explains the records it repeats.
  const bool look_for_repeat =
      !journal || journal->kind != check::Kind::kJournal;
  const check::Outcome result = check::check_file(
      *file, [&](const check::Finding& f) { reporter.finding(f); },
      look_for_repeat, dbfile::kDefaultBlockSize, slots);
  io::Status read = result.read;
  read.update(file->close());
  reporter.end_findings();
  if (read.ok()) reporter.summary(result.summary);

  // What was found is shown first, then why the check could not finish.
  io::BufferedWriter& out = output.writer();
  out.flush();
  const io::Status written = output.close(out.status(), true);
  if (!written.ok()) {
    output.report(kProg, written);
    return kFailure;
  }
  if (!read.ok()) return cli::fail(kProg, name, read);
  return reporter.findings() == 0 ? 0 : kFindings;
}

}  // namespace

// An allocation that fails ends the work as any other failure does.
int main(int argc, char** argv) {
  return cli::run_program(kProg, run, argc, argv);
}
