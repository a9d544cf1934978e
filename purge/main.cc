// dbpurge: removes the records flagged deleted from sp.dat, in place.
#include <memory>

#include "dbfile/diagnostics.h"
#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/text_output.h"
#include "purge/purge.h"

namespace {

constexpr const char* kProg = "dbpurge";
constexpr const char* kMessage =
    "Removing deleted records from the cocktail database...";
constexpr int kFailure = 255;

}  // namespace

int main() {
  using dbfile::Status;

  // The message comes first, before the file is touched; if even that
  // fails, the file is left alone.
  dbfile::StandardOutput stdout_sink;
  dbfile::TextOutput out(stdout_sink, stdout_sink.is_terminal());
  out.put(kMessage);
  Status st = out.flush();
  if (!st.ok()) {
    dbfile::report(kProg, dbfile::kStandardOutputName, st);
    return kFailure;
  }

  std::unique_ptr<dbfile::File> file;
  st = dbfile::open_file(dbfile::kFileName, dbfile::OpenMode::kUpdate, &file);
  if (!st.ok()) {
    dbfile::report(kProg, dbfile::kFileName, st);
    return kFailure;
  }

  st = purge::purge_file(*file).status;
  st.update(file->close());
  if (!st.ok()) {
    dbfile::report(kProg, dbfile::kFileName, st);
    return kFailure;
  }
  return 0;
}
