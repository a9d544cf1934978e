// dblist: lists every slot of sp.dat, one line each.
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/output_file.h"
#include "cli/standard_output.h"
#include "dbfile/file.h"
#include "dbfile/journal_name.h"
#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "list/export.h"
#include "list/listing.h"
#include "text/code_page.h"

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
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Examples:\n"
    "  dblist --format=json | jq -r 'select(.kind == \"user\") | .name'\n"
    "  dblist --format=sql --records=kept | sqlite3 cocktails.sqlite\n"
    "  dblist --format=csv --delimiter=';' --bom --output=cocktails.csv\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion = "dblist " DB_VERSION "\n";
constexpr cli::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

list::Records records_of(cli::Records r) {
  switch (r) {
    case cli::Records::kKept: return list::Records::kKept;
    case cli::Records::kDeleted: return list::Records::kDeleted;
    case cli::Records::kAll: break;
  }
  return list::Records::kAll;
}

list::ExportShape shape_of(const cli::CommandLine& command) {
  list::ExportShape shape;
  shape.format = command.format == cli::Format::kCsv ? list::ExportFormat::kCsv
                 : command.format == cli::Format::kJson
                     ? list::ExportFormat::kJson
                     : list::ExportFormat::kSql;
  // The two lists of columns are the same, in the same order.
  static_assert(static_cast<int>(cli::Column::kSlot) ==
                    static_cast<int>(list::Column::kSlot) &&
                static_cast<int>(cli::Column::kText) ==
                    static_cast<int>(list::Column::kText));
  shape.columns.clear();
  for (const cli::Column c : command.columns) {
    shape.columns.push_back(static_cast<list::Column>(c));
  }
  shape.header = command.header;
  shape.delimiter = command.delimiter;
  shape.bom = command.bom;
  shape.records = records_of(command.records);
  shape.table = command.table;
  return shape;
}

}  // namespace

int main(int argc, char** argv) {
  using io::Status;

  const cli::Arguments args(argc, argv);  // in UTF-8, as every name is held
  const cli::CommandLine command =
      cli::parse_list_command_line(args.count(), args.values());
  if (const auto status = cli::answer_command_line(command, kText)) {
    return *status;
  }
  const std::string& name = command.file;  // named as given
  cli::fail_writes_past_size_limit();      // standard output may be a file

  cli::StandardOutput stdout_sink;
  const bool to_file = !command.output.empty();
  const bool to_terminal = !to_file && stdout_sink.is_terminal();
  // A terminal is shown names as text (text::TerminalNames), converted
  // when it takes UTF-8.
  const bool text_to_terminal =
      command.format == cli::Format::kText && to_terminal;
  const bool utf8_terminal = text_to_terminal && cli::terminal_takes_utf8();
  // The converter is loaded only when something is converted (or a name
  // is to be checked): a redirected listing is the file's own bytes.
  // A terminal the default code page cannot be converted for (the
  // system lacks the converter) is sent ASCII only, as any other.
  const bool must_convert =
      command.format != cli::Format::kText || command.encoding_given;
  std::unique_ptr<text::CodePage> code_page;
  if (must_convert || utf8_terminal) {
    code_page = text::CodePage::open(command.encoding);
    if (code_page == nullptr && must_convert) {
      return cli::refuse(kText, "unknown encoding '" + command.encoding + "'");
    }
  }

  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  Status st = fs.open(name, dbfile::OpenMode::kRead, &file);
  // A running purge is waited for: the listing shows what it left.
  if (st.ok()) {
    st = file->lock(dbfile::LockKind::kShared,
                    [&] { cli::report(kProg, name, cli::kWaitingForLock); });
  }
  // With the lock held: a half-compacted file is not listed.
  if (st.ok()) st = dbfile::check_not_interrupted(fs, name);
  if (!st.ok()) {
    cli::report(kProg, name, st);
    return kFailure;
  }

  // The output file is opened once the database is known to be readable
  // (a failed listing leaves an earlier export alone), and only if it is
  // not the database.
  cli::OutputFile output_file;
  if (to_file) {
    dbfile::FileFacts database;
    st = file->facts(&database);
    if (!st.ok()) {
      cli::report(kProg, name, st);
      return kFailure;
    }
    st = output_file.open(command.output, database);
    if (!st.ok()) {
      cli::report(kProg, command.output, st);
      return kFailure;
    }
  }
  const std::string_view output_name =
      to_file ? std::string_view(command.output) : cli::kStandardOutputName;

  std::optional<text::TerminalNames> terminal_names;
  if (text_to_terminal) {
    terminal_names.emplace(utf8_terminal ? code_page.get() : nullptr);
  }
  // A terminal sees each line as soon as its record is read.
  io::Sink& sink =
      to_file ? static_cast<io::Sink&>(output_file) : stdout_sink.sink();
  io::BufferedWriter out(
      sink, to_file ? cli::kOutputBufferSize : stdout_sink.write_size(),
      to_terminal);
  const list::Outcome result =
      command.format == cli::Format::kText
          ? list::list_file(*file, out, dbfile::kDefaultBlockSize,
                            terminal_names ? &*terminal_names : nullptr,
                            records_of(command.records))
          : list::export_file(*file, out, shape_of(command), *code_page);
  Status written = result.write;
  if (to_file) written.update(output_file.close());
  Status closed = file->close();

  int status = 0;
  if (!written.ok()) {
    // A reader that went away (dblist | head) is no news to anyone.
    if (to_file || written.code() != EPIPE) {
      cli::report(kProg, output_name, written);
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
