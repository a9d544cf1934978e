// The file named by --output, in the place of standard output.
#pragma once

#include <cstddef>
#include <string>

#include "dbfile/file.h"
#include "io/buffered_writer.h"
#include "io/status.h"

namespace cli {

// The reason given for an output that is the database file itself.
inline constexpr const char* kOutputIsDatabase = "is the database file";
// And for one at the place of the database file's journal.
inline constexpr const char* kOutputIsJournal =
    "is the database file's journal";

// Written from its start: created if it does not exist, else emptied, but
// only once it is known not to be the database file (checked by identity,
// so that a link or another spelling of its name is caught too). A
// regular file is flushed to the disk before it is closed.
class OutputFile final : public io::Sink {
 public:
  OutputFile() = default;
  ~OutputFile() override;  // closes it if close() was not called
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens `path` for the output of a program that reads `database`.
  io::Status open(const std::string& path, const dbfile::FileFacts& database);
  io::Status write(const char* buf, std::size_t n) override;
  // Flushes and closes; the first failure of the two.
  io::Status close();

 private:
  bool regular_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace cli
