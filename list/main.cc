// dblist: lists every slot of sp.dat, one line each.
#include <memory>
#include <string>

#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/output.h"
#include "cli/shown_text.h"
#include "cli/top_level.h"
#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "dbfile/slot_set.h"
#include "journal/lookup.h"
#include "journal/name.h"
#include "list/export.h"
#include "list/listing.h"
#include "list/options.h"

namespace {

constexpr const char* kProg = "dblist";
constexpr int kFailure = cli::kFailureStatus;

constexpr const char* kUsage =
    "usage: dblist [--format=text|csv|json|sql] [OPTION]... [FILE]\n";
constexpr const char* kHelp =
    "usage: dblist [--format=text|csv|json|sql] [--encoding=NAME]\n"
    "              [--records=all|kept|deleted|live] [--columns=LIST]\n"
    "              [--no-header] [--delimiter=CHAR] [--bom] [--table=NAME]\n"
    "              [--dialect=sqlite|postgresql] [--drop-table]\n"
    "              [--slots=LIST] [--output=FILE] [FILE]\n"
    "\n"
    "Lists every 512-byte slot of FILE (sp.dat in the current directory\n"
    "when none is named; - for standard input, read with no lock and no\n"
    "journal looked for), one line each: the slot number, the first 30\n"
    "characters of its record, and a word for each flag (favourite; system,\n"
    "user or spare; deleted or live). The file is only read. On a terminal\n"
    "a control character in a name shows as '?' and the rest is converted\n"
    "from the file's code page to the terminal's character set (UTF-8 or\n"
    "another, '?' for what it lacks).\n"
    "\n"
    "  --format=text  the listing (the default)\n"
    "  --format=csv   RFC 4180, LF line ends, a header row\n"
    "                 slot,name,favourite,kind,deletion,text\n"
    "                 (the favourite 1 or 0)\n"
    "  --format=json  JSON Lines: one object per slot with those keys\n"
    "  --format=sql   a script for sqlite3 and psql: CREATE TABLE and one\n"
    "                 INSERT per slot, in one transaction\n"
    "  --encoding=NAME\n"
    "                 the file's code page, converted to UTF-8 in the\n"
    "                 exports and on a terminal (default cp437); named,\n"
    "                 the listing's names too, wherever they go\n"
    "  --records=all|kept|deleted|live\n"
    "                 every slot (the default), those a purge keeps, those\n"
    "                 it removes (flagged deleted), or those flagged live;\n"
    "                 each keeps its slot number\n"
    "  --slots=LIST   only these slots, by the listing's numbers: 7, 3-9,\n"
    "                 100- (to the end), comma-separated (1,3-9,100-); a\n"
    "                 slot past the end is refused; the reading stops\n"
    "                 after the last one\n"
    "  --columns=LIST the exports' columns, in this order: any of slot,\n"
    "                 name, favourite, kind, deletion, text, recipe (a,b,c)\n"
    "  --no-header    csv: no header row\n"
    "  --delimiter=CHAR\n"
    "                 csv: between fields instead of a comma ('\\t' for a "
    "tab)\n"
    "  --bom          csv: a UTF-8 byte-order mark first, for spreadsheets\n"
    "  --table=NAME   sql: the table's name (default records; UTF-8, at\n"
    "                 most 63 bytes)\n"
    "  --dialect=sqlite|postgresql\n"
    "                 sql: for one database, loaded fastest: INSERTs of 500\n"
    "                 rows for sqlite3; for psql COPY, a boolean favourite,\n"
    "                 in UTF-8 whatever the client's encoding\n"
    "  --drop-table   sql: drop the table first if it exists, so that the\n"
    "                 script loads again\n"
    "  --output=FILE  write to FILE instead of standard output (- for it):\n"
    "                 a file is replaced only once the new one is whole; a\n"
    "                 FIFO or device is written as it is; never the\n"
    "                 database file itself nor its journal\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Examples:\n"
    "  dblist --format=json | jq -r 'select(.kind == \"user\") | .name'\n"
    "  dblist --format=sql --dialect=sqlite --records=kept | sqlite3 c.sqlite\n"
    "  dblist --format=sql --dialect=postgresql --drop-table | psql mydb\n"
    "  dblist --format=csv --delimiter=';' --bom --output=cocktails.csv\n"
    "  dblist --encoding=cp437 | grep 'A\xC3\xB1o'\n"
    "  zcat sp.dat.gz | dblist --records=live --output=- -\n"
    "  dblist --slots=5,40-\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened) or a slot\n"
    "past the end of the data, 255 a failure, which one line on standard\n"
    "error names.\n";
constexpr const char* kVersion = "dblist (cocktail-db-tools) " DB_VERSION;
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

int run(int argc, char** argv) {
  list::Options command;
  if (const auto exit =
          cli::start(argc, argv, list::parse_options, kText, &command)) {
    return *exit;
  }
  // Named as given; standard input by that name.
  const bool from_stdin = command.file == cli::kStandardStream;
  const std::string name =
      from_stdin ? std::string(cli::kStandardInputName) : command.file;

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
    return cli::refuse(kText, "unknown encoding '" + command.encoding + "'");
  }

  // A FIFO or a device as the output is opened first: its reader may be
  // slow to come, and nothing is held meanwhile.
  io::Status st = output.open_stream();
  if (!st.ok()) return cli::fail(kProg, output.name(), st);

  // A running purge is waited for: the listing shows what it left. With
  // the lock held, a half-compacted file is not listed. Standard input
  // is no file that a purge could hold.
  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  if (from_stdin) {
    st = dbfile::open_standard_input(&file);
  } else {
    st = fs.open(name, dbfile::OpenMode::kRead, &file);
    if (st.ok()) {
      st = file->lock(dbfile::LockKind::kShared,
                      [&] { cli::report(kProg, name, cli::kWaitingForLock); });
    }
    if (st.ok()) st = journal::check_not_interrupted(fs, *file, name);
  }
  if (!st.ok()) return cli::fail(kProg, name, st);

  // The slots asked for are found before anything is written, so that
  // one past the end of the data writes nothing. Standard input is read
  // once: there, only the pass itself finds its end.
  dbfile::Selection slots{command.slots, {}};
  if (!from_stdin) {
    st = dbfile::find_slots(*file, slots.set, &slots.found);
    if (!st.ok()) return cli::fail(kProg, name, st);
    const std::string why = slots.found.problem(slots.set, cli::quoted(name));
    if (!why.empty()) return cli::refuse(kText, why);
  }

  // The output file is begun once the database is known to be readable
  // (a database that fails to open leaves no trace), and only if it is
  // neither the database nor at its journal's place.
  st = output.open_file(*file, command.file, !from_stdin);
  if (!st.ok()) return cli::fail(kProg, output.name(), st);

  const list::Outcome result =
      listing
          ? list::list_file(*file, output.writer(), dbfile::kDefaultBlockSize,
                            shown.terminal_names(), command.shape.records,
                            slots)
          : list::export_file(*file, output.writer(), command.shape,
                              *shown.code_page(), dbfile::kDefaultBlockSize,
                              slots);
  const std::string past_end =
      from_stdin ? dbfile::counted(slots.set, result.slots)
                       .problem(slots.set, cli::quoted(name))
                 : std::string();

  // A failed output is told first; the database's failure only without
  // it. An output file takes the place of the old one only when whole.
  const io::Status written =
      output.close(result.write, result.read.ok() && past_end.empty());
  io::Status read = result.read;
  read.update(file->close());
  if (!written.ok()) {
    output.report(kProg, written);
    return kFailure;
  }
  if (!read.ok()) return cli::fail(kProg, name, read);
  if (!past_end.empty()) return cli::refuse(kText, past_end);
  return 0;
}

}  // namespace

// An allocation that fails ends the work as any other failure does.
int main(int argc, char** argv) {
  return cli::run_program(kProg, run, argc, argv);
}
