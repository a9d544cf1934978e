// dblist: lists every slot of sp.dat, one line each.
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "cli/shown_text.h"
#include "dbfile/file.h"
#include "dbfile/journal_name.h"
#include "dbfile/record_stream.h"
#include "list/export.h"
#include "list/listing.h"
#include "list/options.h"
#include "purge/journal_lookup.h"

namespace {

constexpr const char* kProg = "dblist";
constexpr int kFailure = cli::kFailureStatus;

constexpr const char* kUsage =
    "usage: dblist [--format=text|csv|json|sql] [OPTION]... [FILE]\n";
constexpr const char* kHelp =
    "usage: dblist [--format=text|csv|json|sql] [--encoding=NAME]\n"
    "              [--records=all|kept|deleted] [--columns=LIST] "
    "[--no-header]\n"
    "              [--delimiter=CHAR] [--bom] [--table=NAME] [--output=FILE]\n"
    "              [FILE]\n"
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
    "  --format=sql   a script for sqlite3 or psql: CREATE TABLE and one\n"
    "                 INSERT per slot, in one transaction\n"
    "  --encoding=NAME\n"
    "                 the file's code page, converted to UTF-8 in the\n"
    "                 exports and on a terminal (default cp437)\n"
    "  --records=all|kept|deleted\n"
    "                 every slot (the default), those a purge keeps, or\n"
    "                 those it removes (flagged deleted); each keeps its\n"
    "                 slot number\n"
    "  --columns=LIST the exports' columns, in this order: any of slot,\n"
    "                 name, favourite, kind, deletion, text, comma-separated\n"
    "  --no-header    csv: no header row\n"
    "  --delimiter=CHAR\n"
    "                 csv: between fields instead of a comma ('\\t' for a "
    "tab)\n"
    "  --bom          csv: a UTF-8 byte-order mark first, for spreadsheets\n"
    "  --table=NAME   sql: the table's name (default records)\n"
    "  --output=FILE  write to FILE (created, or emptied) instead of\n"
    "                 standard output; never the database file itself\n"
    "                 nor its journal\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Examples:\n"
    "  dblist --format=json | jq -r 'select(.kind == \"user\") | .name'\n"
    "  dblist --format=sql --records=kept | sqlite3 cocktails.sqlite\n"
    "  dblist --format=csv --delimiter=';' --bom --output=cocktails.csv\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion =
    "dblist (cocktail-db-tools) " DB_VERSION
    "\n"
    "Copyright (C) 2026 the cocktail-db-tools authors.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

}  // namespace

int main(int argc, char** argv) {
  list::Options command;
  if (const auto exit =
          cli::start(argc, argv, list::parse_options, kText, &command)) {
    return *exit;
  }
  const std::string& name = command.file;  // named as given

  // A terminal is shown names as text; the exports and a named encoding
  // are converted.
  cli::Output output(command.output);
  const bool listing = command.listing;
  cli::ShownText shown;
  if (!shown.open(command.encoding, !listing || command.encoding_given,
                  listing && output.to_terminal())) {
    return cli::refuse(kText, "unknown encoding '" + command.encoding + "'");
  }

  // A running purge is waited for: the listing shows what it left. With
  // the lock held, a half-compacted file is not listed.
  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  io::Status st = fs.open(name, dbfile::OpenMode::kRead, &file);
  if (st.ok()) {
    st = file->lock(dbfile::LockKind::kShared,
                    [&] { cli::report(kProg, name, cli::kWaitingForLock); });
  }
  if (st.ok()) st = purge::check_not_interrupted(fs, *file, name);
  if (!st.ok()) return cli::fail(kProg, name, st);

  // The output file is opened once the database is known to be readable
  // (a failed listing leaves an earlier export alone), and only if it is
  // neither the database nor at its journal's place.
  if (output.to_file()) {
    dbfile::FileFacts database;
    st = file->facts(&database);
    if (!st.ok()) return cli::fail(kProg, name, st);
    if (dbfile::is_journal_place(fs, command.output, name)) {
      return cli::fail(kProg, output.name(),
                       io::Status::because(cli::kOutputIsJournal));
    }
    st = output.open_file(database);
    if (!st.ok()) return cli::fail(kProg, output.name(), st);
  }

  const list::Outcome result =
      listing
          ? list::list_file(*file, output.writer(), dbfile::kDefaultBlockSize,
                            shown.terminal_names(), command.shape.records)
          : list::export_file(*file, output.writer(), command.shape,
                              *shown.code_page());

  // A failed output is told first; the database's failure only without it.
  const io::Status written = output.close(result.write);
  io::Status read = result.read;
  read.update(file->close());
  if (!written.ok()) {
    output.report(kProg, written);
    return kFailure;
  }
  if (!read.ok()) return cli::fail(kProg, name, read);
  return 0;
}
