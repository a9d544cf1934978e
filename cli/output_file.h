// What --output names, in the place of standard output: either a file,
// written whole (cli/output.h, with os::WholeFile), or a stream (a
// FIFO or a device), written here as the output is made.
#pragma once

#include <cstddef>
#include <string>

#include "io/buffered_writer.h"
#include "io/status.h"
#include "os/file.h"

namespace cli {

// The reason given for an output that is the database file itself.
inline constexpr const char* kOutputIsDatabase = "is the database file";
// And for one at the place of the database file's journal.
inline constexpr const char* kOutputIsJournal =
    "is the database file's journal";

// An output that is no regular file: a FIFO, a terminal, a device such as
// /dev/null (on Windows NUL, a pipe, a console). It is opened for writing
// as it is, never created or emptied, and written in order.
class OutputStream final : public io::Sink {
 public:
  OutputStream() = default;
  ~OutputStream() override;  // closes it if close() was not called
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Opens `path` if it names such a stream, waiting for a FIFO's reader;
  // `*opened` says whether it did. A regular file, a directory or a name
  // that does not exist is left alone: ok, and not opened.
  io::Status open(const std::string& path, bool* opened);
  io::Status write(const char* buf, std::size_t n) override;
  // Closes it; after open() said it opened it, once.
  io::Status close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace cli
