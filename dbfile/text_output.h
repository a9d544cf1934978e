// Standard output as a sink for the buffered writer.
#pragma once

#include <cstddef>

#include "dbfile/buffered_writer.h"
#include "dbfile/status.h"

namespace dbfile {

// Standard output, switched to binary where the platform would translate.
class StandardOutput final : public Sink {
 public:
  StandardOutput();
  // True when standard output is a terminal (a console on Windows).
  bool is_terminal() const { return terminal_; }
  Status write(const char* buf, std::size_t n) override;

 private:
  bool terminal_;
};

}  // namespace dbfile
