// dbcheck's report on standard output: one line per finding, then the
// summary. As text, "kind: slot 7, byte 3584: what" in the host's line
// ends; as JSON Lines (LF line ends), one object per finding with the
// keys kind, slot, offset and detail, then the summary's object.
#pragma once

#include <cstdint>

#include "check/finding.h"
#include "io/buffered_writer.h"

namespace check {

enum class Format { kText, kJson };

class Reporter {
 public:
  Reporter(io::BufferedWriter& out, Format format)
      : out_(out), format_(format) {}

  void finding(const Finding& f);
  void summary(const Summary& s);
  std::uint64_t findings() const { return findings_; }

 private:
  void line(std::string_view text);

  io::BufferedWriter& out_;
  Format format_;
  std::uint64_t findings_ = 0;
};

}  // namespace check
