// dblist: lists every slot of sp.dat, one line each.
#include <cerrno>
#include <memory>
#include <string>

#include "dbfile/command_line.h"
#include "dbfile/diagnostics.h"
#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/text_output.h"
#include "list/listing.h"

namespace {

constexpr const char* kProg = "dblist";
constexpr int kFailure = dbfile::kFailureStatus;

constexpr const char* kUsage = "usage: dblist [--help | --version]\n";
constexpr const char* kHelp =
    "usage: dblist [--help | --version]\n"
    "\n"
    "Lists every 512-byte slot of sp.dat in the current directory, one line\n"
    "each: the slot number, the first 30 characters of its record, and a\n"
    "word for each flag (favourite; system, user or spare; deleted or live).\n"
    "The file is only read.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (the file is not opened),\n"
    "255 a failure, which one line on standard error names.\n";
constexpr const char* kVersion = "dblist " DB_VERSION "\n";
constexpr dbfile::ProgramText kText = {kProg, kUsage, kHelp, kVersion};

}  // namespace

int main(int argc, char** argv) {
  using dbfile::Status;

  if (const auto status = dbfile::answer_command_line(argc, argv, kText)) {
    return *status;
  }

  const std::string path = dbfile::kFileName;
  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> file;
  Status st = fs.open(path, dbfile::OpenMode::kRead, &file);
  // A running purge is waited for: the listing shows what it left.
  if (st.ok()) st = file->lock(dbfile::LockKind::kShared);
  if (!st.ok()) {
    dbfile::report(kProg, path, st);
    return kFailure;
  }
  // With the lock held, a journal means a purge that was interrupted: the
  // file is half compacted, and only dbpurge can tell how.
  std::unique_ptr<dbfile::File> journal;
  if (fs.open(dbfile::journal_path(path), dbfile::OpenMode::kRead, &journal)
          .code() != ENOENT) {
    dbfile::report(kProg, path,
                   "a purge was interrupted; run dbpurge to finish it");
    return kFailure;
  }

  dbfile::StandardOutput stdout_sink;
  // A terminal sees each line as soon as its record is read.
  dbfile::BufferedWriter out(stdout_sink, dbfile::kOutputBufferSize,
                             stdout_sink.is_terminal());
  const listing::Outcome result = listing::list_file(*file, out);
  Status closed = file->close();

  int status = 0;
  if (!result.write.ok()) {
    // A reader that went away (dblist | head) is no news to anyone.
    if (result.write.code() != EPIPE) {
      dbfile::report(kProg, dbfile::kStandardOutputName, result.write);
    }
    status = kFailure;
  }
  st = result.read;
  st.update(closed);
  if (!st.ok()) {
    if (status == 0) dbfile::report(kProg, path, st);
    status = kFailure;
  }
  return status;
}
