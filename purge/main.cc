// dbpurge: removes the records flagged deleted from sp.dat, in place.
#include <memory>
#include <string>

#include "dbfile/command_line.h"
#include "dbfile/diagnostics.h"
#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/text_output.h"
#include "purge/purge.h"

namespace {

constexpr const char* kProg = "dbpurge";
constexpr const char* kMessage =
    "Removing deleted records from the cocktail database...";
constexpr int kFailure = dbfile::kFailureStatus;

constexpr const char* kUsage = "usage: dbpurge [--help | --version]\n";
constexpr const char* kHelp =
    "usage: dbpurge [--help | --version]\n"
    "\n"
    "Removes every record flagged deleted from sp.dat in the current\n"
    "directory, compacting the file in place: the other records move up in\n"
    "their old order and the slots freed at the end become blank spare\n"
    "slots. The file keeps its length. An interrupted purge is finished by\n"
    "the next one, from the journal sp.dat-journal beside the file.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion = "dbpurge " DB_VERSION "\n";
constexpr dbfile::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

}  // namespace

int main(int argc, char** argv) {
  using dbfile::Status;

  // A mistyped command must never run a purge: anything but the two
  // options is refused before the file is opened.
  if (const auto status = dbfile::answer_command_line(argc, argv, kText)) {
    return *status;
  }

  // The message comes first, before the file is touched; if even that
  // fails, the file is left alone.
  dbfile::StandardOutput stdout_sink;
  dbfile::BufferedWriter out(stdout_sink, dbfile::kOutputBufferSize,
                             stdout_sink.is_terminal());
  out.put_text(kMessage);
  Status st = out.flush();
  if (!st.ok()) {
    dbfile::report(kProg, dbfile::kStandardOutputName, st);
    return kFailure;
  }

  const std::string path = dbfile::kFileName;
  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  st = fs.open(path, dbfile::OpenMode::kUpdate, &file);
  // A second purge waits for the first to finish.
  if (st.ok()) st = file->lock(dbfile::LockKind::kExclusive);
  if (!st.ok()) {
    dbfile::report(kProg, path, st);
    return kFailure;
  }

  const purge::Outcome result = purge::purge_file(fs, *file, path, {}, [&path] {
    dbfile::report(kProg, path, "finishing an interrupted purge");
  });
  st = result.status;
  const Status closed = file->close();
  if (!st.ok()) {
    dbfile::report(
        kProg, result.journal_failed ? dbfile::journal_path(path) : path, st);
    return kFailure;
  }
  if (!closed.ok()) {
    dbfile::report(kProg, path, closed);
    return kFailure;
  }
  return 0;
}
