/*
 * Turns dbcheck's command line into Options: the shared table parser walks the arguments and calls
 * back into a handler, which writes the format and the file name straight into the Options being
 * filled.
 */
#include "check/options.h"

#include <string>
#include <string_view>

namespace check {
namespace {

enum Id : int { kFormat };

constexpr cli::Option kOptions[] = {
    cli::kHelpOption,
    cli::kVersionOption,
    {kFormat, '\0', "format", true},
};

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
          // A message returned here ends the parsing as bad usage; the empty string below means
          // that the option was accepted.
          return "invalid format " + cli::quoted(value) + " (text or json)";
        }
        break;
    }
    return {};
  }

  std::string operand(std::string_view operand) override {
    return file_.take(operand);
  }

 private:
  // The Options must outlive this reader, since file_ points into them as well.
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
