#include "purge/options.h"

#include <string>
#include <string_view>

namespace purge {
namespace {

enum Id : int { kDryRun, kQuiet, kVerbose };

constexpr cli::Option kOptions[] = {
    cli::kHelpOption,
    cli::kVersionOption,
    {kDryRun, 'n', "dry-run", false},
    {kQuiet, 'q', "quiet", false},
    {kVerbose, 'v', "verbose", false},
};

class Reader final : public cli::OptionHandler {
 public:
  explicit Reader(Options* options) : options_(*options) {}

  std::string option(int id, std::string_view /*value*/) override {
    switch (static_cast<Id>(id)) {
      case kDryRun: options_.dry_run = true; break;
      case kQuiet: options_.quiet = true; break;
      case kVerbose: options_.verbose = true; break;
    }
    return {};
  }

  std::string operand(std::string_view operand) override {
    std::string why = file_.take(operand);
    options_.file = file_.name();
    return why;
  }

 private:
  Options& options_;
  cli::FileOperand file_{cli::kDefaultFile};
};

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options options;
  Reader reader(&options);
  options.parsed = cli::parse_options(kOptions, argc, argv, reader);
  if (options.parsed.request != cli::Request::kBadUsage &&
      options.file == "-" && !options.dry_run) {
    options.parsed = {cli::Request::kBadUsage,
                      "standard input cannot be purged in place (./- is a "
                      "file named -)"};
  }
  return options;
}

}  // namespace purge
