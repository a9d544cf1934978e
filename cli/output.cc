#include "cli/output.h"

#include "cli/diagnostics.h"

namespace cli {

std::string_view Output::name() const {
  return to_file() ? std::string_view(path_) : kStandardOutputName;
}

io::Status Output::open_file(const dbfile::FileFacts& database) {
  return file_.open(path_, database);
}

io::BufferedWriter& Output::writer() {
  if (!writer_) {
    if (to_file()) {
      writer_.emplace(file_, kOutputBufferSize);
    } else {
      writer_.emplace(stdout_.sink(), stdout_.write_size(), to_terminal());
    }
  }
  return *writer_;
}

io::Status Output::close(io::Status written) {
  if (to_file()) written.update(file_.close());
  return written;
}

void Output::report(std::string_view prog, const io::Status& st) const {
  report_output(prog, name(), st, !to_file());
}

}  // namespace cli
