// dblist: lists every slot of sp.dat, one line each.
#include <string>

#include "cli/command_line.h"
#include "cli/database.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/shown_text.h"
#include "cli/top_level.h"
#include "dbfile/record_stream.h"
#include "dbfile/slot_set.h"
#include "list/export.h"
#include "list/listing.h"
#include "list/options.h"
#include "os/file.h"

namespace {

constexpr const char* kProg = "dblist";

int run(int argc, char** argv) {
  list::Options command;
  if (const auto exit = cli::start(argc, argv, list::kProgram, &command)) {
    return *exit;
  }
  // A terminal is shown names as text; the exports are converted, and so
  // are a listing's names wherever they go when the code page is named.
  cli::Output output(command.output);
  const bool listing = command.listing;
  const cli::Names names = !listing                 ? cli::Names::kAsTheyAre
                           : output.to_terminal()   ? cli::Names::kToTerminal
                           : command.encoding_given ? cli::Names::kAsUtf8
                                                    : cli::Names::kAsTheyAre;
  cli::ShownText shown;
  if (!shown.open(command.encoding, !listing || command.encoding_given,
                  names)) {
    return cli::refuse(list::kProgram.text,
                       "unknown encoding '" + command.encoding + "'");
  }

  // Counted from here: a wait for the lock is part of the silence. Shown
  // by default for an output file; never onto the terminal the output
  // goes to.
  cli::Progress progress(
      kProg,
      command.file == cli::kStandardStream ? cli::kStandardInputName
                                           : command.file,
      output.to_terminal() ? cli::ProgressStyle::kNone
                           : cli::progress_style(command.progress,
                                                 !output.to_standard_output()));

  // A FIFO or a device as the output is opened first: its reader may be
  // slow to come, and nothing is held meanwhile.
  io::Status st = output.open_stream();
  if (!st.ok()) return cli::fail(kProg, output.name(), st);

  // A running purge is waited for: the listing shows what it left. With
  // the lock held, a half-compacted file is not listed.
  cli::Opening how;
  how.standard_input = true;
  cli::Database db;
  st = cli::open_database(kProg, command.file, how, &db);
  if (!st.ok()) return cli::fail(kProg, db.name, st);

  // The slots asked for are found before anything is written, so that
  // one past the end of the data writes nothing.
  dbfile::Selection slots;
  if (const auto exit =
          cli::select_slots(list::kProgram.text, db, command.slots, &slots)) {
    return *exit;
  }
  st = cli::expect_pass_over(progress, *db.file, slots);
  if (!st.ok()) return cli::fail(kProg, db.name, st);

  // The output file is begun once the database is known to be readable
  // (a database that fails to open leaves no trace), and only if it is
  // neither the database nor at its journal's place.
  st = output.open_file(*db.file, command.file, !db.from_standard_input);
  if (!st.ok()) return cli::fail(kProg, output.name(), st);

  const list::Outcome result =
      listing ? list::list_file(*db.file, output.writer(),
                                os::kDefaultBlockSize, shown.terminal_names(),
                                command.shape.records, slots, progress)
              : list::export_file(*db.file, output.writer(), command.shape,
                                  *shown.code_page(), os::kDefaultBlockSize,
                                  slots, progress);
  progress.finish();
  const std::string past_end =
      db.from_standard_input ? dbfile::counted(slots.set, result.slots)
                                   .problem(slots.set, cli::quoted(db.name))
                             : std::string();

  // A failed output is told first; the database's failure only without
  // it. An output file takes the place of the old one only when whole.
  io::Status read = result.read;
  read.update(db.file->close());
  const int status =
      cli::end_output(kProg, output, result.write,
                      result.read.ok() && past_end.empty(), db.name, read);
  if (status != 0 || past_end.empty()) return status;
  return cli::refuse(list::kProgram.text, past_end);
}

}  // namespace

// An allocation that fails ends the work as any other failure does.
int main(int argc, char** argv) {
  return cli::run_program(kProg, run, argc, argv);
}
