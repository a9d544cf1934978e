// dbcheck's report on standard output: one line per finding, then the
// summary. As text, "kind: slot 7, byte 3584: what" (for a run of slots,
// "kind: slots 7-9, byte 3584 in the first: what") in the host's line
// ends; as JSON Lines (LF line ends), one object per finding with the
// keys kind, slot, last_slot, offset and detail, then the summary's
// object. Past a given number of findings, the rest are counted, and a
// line says how many were left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "check/finding.h"
#include "io/buffered_writer.h"

namespace check {

enum class Format { kText, kJson };

class Reporter {
 public:
  // With `max_findings`, the findings after that many are left out.
  Reporter(io::BufferedWriter& out, Format format,
           std::optional<std::uint64_t> max_findings = std::nullopt)
      : out_(out), format_(format), max_findings_(max_findings) {}

  void finding(const Finding& f);
  // After the last finding: how many were left out, if any were.
  void end_findings();
  void summary(const Summary& s);
  // Every finding, written or left out.
  std::uint64_t findings() const { return findings_; }

 private:
  void line(std::string_view text);

  io::BufferedWriter& out_;
  Format format_;
  std::optional<std::uint64_t> max_findings_;
  std::uint64_t findings_ = 0;
  std::uint64_t left_out_ = 0;
};

}  // namespace check
