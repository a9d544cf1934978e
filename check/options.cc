#include "check/options.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace check {
namespace {

enum Id : int { kFormat, kMaxFindings, kSlots };

constexpr cli::Option kOptions[] = {
    cli::kHelpOption,
    cli::kVersionOption,
    {kFormat, '\0', "format", true},
    {kMaxFindings, '\0', "max-findings", true},
    {kSlots, '\0', "slots", true},
};

// A count of 1 or more, in decimal digits alone; one too large for the
// count to hold leaves nothing out, as the largest it holds would not.
std::optional<std::uint64_t> positive(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, n);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (error != std::errc() || n == 0) return std::nullopt;
  return n;
}

class Reader final : public cli::OptionHandler {
 public:
  explicit Reader(Options* options) : options_(*options) {}

  std::string option(int id, std::string_view value) override {
    switch (static_cast<Id>(id)) {
      case kFormat:
        if (value == "text") {
          options_.format = Format::kText;
        } else if (value == "json") {
          options_.format = Format::kJson;
        } else {
          return "invalid format " + cli::quoted(value) + " (text or json)";
        }
        break;
      case kMaxFindings:
        options_.max_findings = positive(value);
        if (!options_.max_findings) {
          return "invalid max-findings " + cli::quoted(value) +
                 " (a whole number, 1 or more)";
        }
        break;
      case kSlots: return options_.slots.parse(value);
    }
    return {};
  }

  std::string operand(std::string_view operand) override {
    return file_.take(operand);
  }

 private:
  Options& options_;
  cli::FileOperand file_{&options_.file};
};

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options options;
  Reader reader(&options);
  options.parsed = cli::parse_options(kOptions, argc, argv, reader);
  return options;
}

}  // namespace check
