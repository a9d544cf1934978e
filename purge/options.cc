/*
 * Turns the command line into an Options. The shared parser matches arguments against the table
 * and hands each one to the Reader, which stores it; parse_options then refuses combinations that
 * make no sense. Those checks wait until parsing is over, so the order of the arguments does not
 * matter. A refusal comes back in `parsed` with its reason.
 */
#include "purge/options.h"

#include "purge/backup.h"

#include <string>
#include <string_view>

namespace purge {
namespace {

enum Id : int { kDryRun, kQuiet, kVerbose, kBackup, kForce };

constexpr cli::Option kOptions[] = {
    cli::kHelpOption,
    cli::kVersionOption,
    {kDryRun, 'n', "dry-run", false},
    {kQuiet, 'q', "quiet", false},
    {kVerbose, 'v', "verbose", false},
    // The suffix only after "=": "--backup x.dat" backs up to ".bak" and
    // purges x.dat, as sed -i takes its suffix.
    {kBackup, '\0', "backup", true, true},
    {kForce, '\0', "force", false},
};

class Reader final : public cli::OptionHandler {
 public:
  explicit Reader(Options* options) : options_(*options) {}

  // Returns why the option is refused, or an empty string once it is stored; a refused suffix
  // leaves backup_suffix as it was.
  std::string option(int id, std::string_view value) override {
    switch (static_cast<Id>(id)) {
      case kDryRun: options_.dry_run = true; break;
      case kQuiet: options_.quiet = true; break;
      case kVerbose: options_.verbose = true; break;
      case kBackup: {
        std::string why = backup_suffix_problem(std::string(value));
        if (!why.empty())
          return "invalid backup suffix " + cli::quoted(value) + ": " + why;
        options_.backup_suffix = value;
        break;
      }
      case kForce: options_.force = true; break;
    }
    return {};
  }

  // A bare --backup needs the default suffix, since an empty one means no backup; other ids ignore
  // the empty value passed on.
  std::string option_alone(int id) override {
    if (id == kBackup) {
      options_.backup_suffix = kDefaultBackupSuffix;
      return {};
    }
    return option(id, {});
  }

  std::string operand(std::string_view operand) override {
    return file_.take(operand);
  }

 private:
  Options& options_;
  // Declared after options_, which its initializer uses: members are initialized in that order.
  cli::FileOperand file_{&options_.file};
};

}  // namespace

Options parse_options(int argc, const char* const* argv) {
  Options options;
  Reader reader(&options);
  options.parsed = cli::parse_options(kOptions, argc, argv, reader);
  // A dry run changes nothing, so it has nothing to back up.
  if (options.parsed.request == cli::Request::kRun && options.dry_run &&
      !options.backup_suffix.empty()) {
    options.parsed.request = cli::Request::kBadUsage;
    options.parsed.error = "--backup and --dry-run cannot be combined";
  }
  // An earlier error keeps its own reason. "dbpurge -" is refused here, "dbpurge -n -" passes.
  if (options.parsed.request != cli::Request::kBadUsage &&
      options.file == cli::kStandardStream && !options.dry_run) {
    options.parsed = {cli::Request::kBadUsage,
                      "standard input cannot be purged in place (./- is a "
                      "file named -)"};
  }
  return options;
}

}  // namespace purge
