// Where a program's output goes, chosen once: the file --output names, or
// standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/output_file.h"
#include "cli/standard_output.h"
#include "dbfile/file.h"
#include "io/buffered_writer.h"
#include "io/status.h"

namespace cli {

class Output {
 public:
  // To the file `path`, or to standard output where `path` is empty.
  explicit Output(std::string path) : path_(std::move(path)) {}

  bool to_file() const { return !path_.empty(); }
  // Standard output, and a terminal.
  bool to_terminal() const { return !to_file() && stdout_.is_terminal(); }
  // How a diagnostic names it.
  std::string_view name() const;

  // Opens the file for a program that reads `database` (see OutputFile).
  // Not called for standard output.
  io::Status open_file(const dbfile::FileFacts& database);
  // The writer into it, made on the first call: a terminal sees each line
  // as soon as it is made; into a pipe a second thread writes while the
  // next buffer is made.
  io::BufferedWriter& writer();
  // Closes the file, after the writer's outcome `written`: the first
  // failure of the two. Standard output has nothing to close.
  io::Status close(io::Status written);
  // Reports the failure `st` of this output; a reader of standard output
  // that went away (dblist | head) is no news to anyone.
  void report(std::string_view prog, const io::Status& st) const;

 private:
  std::string path_;
  StandardOutput stdout_;
  OutputFile file_;
  std::optional<io::BufferedWriter> writer_;  // last: it writes into those
};

}  // namespace cli
