// Where a program's output goes, chosen once: standard output, or what
// --output names. A file there is replaced only by a whole new one: the
// output is written beside it (os::WholeFile: with no name until it
// is flushed, where the file system allows), and renamed over it once
// complete, so that a failure on the way (a read error in the database,
// a full disk) leaves what was there.
// A FIFO or a device is written as a stream, opened before the database
// is (see open_stream()).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/output_file.h"
#include "cli/standard_output.h"
#include "io/buffered_writer.h"
#include "io/status.h"
#include "os/file.h"
#include "os/file_sink.h"
#include "os/whole_file.h"

namespace cli {

class Output {
 public:
  // To `path`, or to standard output where `path` is empty. A file is
  // written through `fs`, which must outlive this.
  explicit Output(std::string path,
                  os::FileSystem& fs = os::system_file_system())
      : path_(std::move(path)), fs_(fs) {}

  bool to_standard_output() const { return path_.empty(); }
  // Standard output, and a terminal.
  bool to_terminal() const {
    return to_standard_output() && stdout_.is_terminal();
  }
  // How a diagnostic names it: as it was given.
  std::string_view name() const;

  // Opens what --output names now if it is a stream (a FIFO, a device):
  // before the database is opened and locked, so that a FIFO whose reader
  // never comes holds back no purge. Nothing for anything else.
  io::Status open_stream();
  // Once the database `database` (named `database_name`) is open, begins
  // the file that is to take the place of what --output names: new,
  // beside it (beside the file a symbolic link names), with the
  // permissions of the file it replaces (or of a new file). Refused for
  // the database itself (however named: a link, another spelling) and,
  // where `journal_too`, for the place of the database's journal. Nothing
  // for a stream or standard output.
  io::Status open_file(os::File& database, const std::string& database_name,
                       bool journal_too);
  // The writer into it, made on the first call: a terminal sees each line
  // as soon as it is made; into a pipe a second thread writes while the
  // next buffer is made.
  io::BufferedWriter& writer();
  // Ends the output after the writer's outcome `written`, the work having
  // read all it was to (`complete`): the new file is put in place only
  // then, and is otherwise removed; a stream is closed. The first failure.
  io::Status close(io::Status written, bool complete);
  // Reports the failure `st` of this output; a reader of standard output
  // that went away (dblist | head) is no news to anyone.
  void report(std::string_view prog, const io::Status& st) const;

 private:
  std::string path_;
  os::FileSystem& fs_;
  StandardOutput stdout_;
  OutputStream stream_;
  bool streaming_ = false;                // stream_ is open
  std::unique_ptr<os::WholeFile> whole_;  // the file being made
  std::optional<os::FileSink> file_sink_;
  std::optional<io::BufferedWriter> writer_;  // last: it writes into those
};

// The end of a program that wrote `output` from the database `database`:
// closes the output after the writer's outcome `written` (put in place
// only if the work read all it was to: `complete`), then tells the first
// failure: the output's, else the database's `read` (its close included).
// Returns the status to end with then: 0, or kFailureStatus.
int end_output(std::string_view prog, Output& output, const io::Status& written,
               bool complete, std::string_view database,
               const io::Status& read);

}  // namespace cli
