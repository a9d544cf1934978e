// dblist: lists every slot of sp.dat, one line each.
#include <cerrno>
#include <memory>

#include "dbfile/diagnostics.h"
#include "dbfile/file.h"
#include "dbfile/layout.h"
#include "dbfile/text_output.h"
#include "list/listing.h"

namespace {

constexpr const char* kProg = "dblist";
constexpr int kFailure = 255;

}  // namespace

int main() {
  using dbfile::Status;

  std::unique_ptr<dbfile::File> file;
  Status st = dbfile::open_file(dbfile::kFileName, dbfile::OpenMode::kRead, &file);
  if (!st.ok()) {
    dbfile::report(kProg, dbfile::kFileName, st);
    return kFailure;
  }

  dbfile::StandardOutput stdout_sink;
  // A terminal sees each line as soon as its record is read.
  dbfile::TextOutput out(stdout_sink, stdout_sink.is_terminal());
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
    if (status == 0) dbfile::report(kProg, dbfile::kFileName, st);
    status = kFailure;
  }
  return status;
}
