/*
 * Turns the command line into an Options and refuses combinations a purge cannot honour. The table
 * pairs each option with a handler that writes into the Options; a handler, like the final check,
 * answers with an empty string for success or with the message to show. kProgram hands the table,
 * the check and the two texts to the shared option parser as one constant.
 */
#include "purge/options.h"

#include "purge/backup.h"

#include <string>
#include <string_view>

namespace purge {
namespace {

// Only the form of the suffix is judged here; nothing is copied yet. Without a value the default
// goes in unchecked, so that constant must itself be a usable suffix.
std::string take_backup(Options& options, cli::Value value) {
  if (!value) {
    options.backup_suffix = kDefaultBackupSuffix;
    return {};
  }
  std::string why = backup_suffix_problem(std::string(*value));
  if (!why.empty()) {
    return "invalid backup suffix " + cli::quoted(*value) + ": " + why;
  }
  // Stored only after the check has passed, so a refused suffix leaves the earlier setting as it
  // was.
  options.backup_suffix = *value;
  return {};
}

// An entry without .short_name has only its long form. The name in .not_with is plain text
// matching another entry's long_name, so renaming "dry-run" means changing both.
constexpr cli::OptionRule<Options> kOptions[] = {
    {{.short_name = 'n', .long_name = "dry-run"},
     cli::set_flag<&Options::dry_run>},
    {{.short_name = 'q', .long_name = "quiet"}, cli::set_flag<&Options::quiet>},
    {{.short_name = 'v', .long_name = "verbose"},
     cli::set_flag<&Options::verbose>},
    // The suffix only after "=": "--backup x.dat" backs up to ".bak" and
    // purges x.dat, as sed -i takes its suffix. A dry run changes
    // nothing, so it has nothing to back up.
    {{.long_name = "backup",
      .takes = cli::Takes::kOptionalValue,
      .not_with = "dry-run"},
     take_backup},
    {{.long_name = "force"}, cli::set_flag<&Options::force>},
    {{.long_name = "progress"}, cli::ask_progress<cli::ProgressAsked::kShow>},
    {{.long_name = "no-progress"},
     cli::ask_progress<cli::ProgressAsked::kHide>},
};

// Weighs the operand against a flag, so it needs both already read. With FILE "-" and no dry run
// it refuses; "-n -" passes, and so does "./-", which differs from the bare dash.
std::string check(const Options& options) {
  if (options.file == cli::kStandardStream && !options.dry_run) {
    return "standard input cannot be purged in place (./- is a file named -)";
  }
  return {};
}

// Written by hand, apart from the table: an option added there must be added here and to kHelp as
// well.
constexpr const char* kUsage =
    "usage: dbpurge [-n|--dry-run] [-q|--quiet] [-v|--verbose] "
    "[--backup[=SUFFIX]]\n"
    "               [--force] [--progress|--no-progress] [FILE]\n";
// The default file and the .bak suffix are spelled out in this text, so it must follow when those
// constants change.
constexpr const char* kHelp =
    "Removes every record flagged deleted from FILE (sp.dat in the current\n"
    "directory when none is named), compacting the file in place: the\n"
    "other records move up in their old order and the slots freed at the\n"
    "end become blank spare slots. The file keeps its length. An\n"
    "interrupted purge is finished by the next one, from the journal\n"
    "FILE-journal beside the file's real path (or found under another name\n"
    "there by what it holds), bound to what the file holds. A damaged\n"
    "journal, or a file that does not hold what it says, is refused with\n"
    "nothing changed: restore the copy made before the purge, then remove\n"
    "the journal. A file with more than one name (hard links) is refused.\n"
    "Run dbcheck first to see the file's health.\n"
    "\n"
    "  -n, --dry-run  change nothing: list the records a purge would remove\n"
    "                 (as dblist lists them), then how many of how many;\n"
    "                 FILE - is standard input\n"
    "  -q, --quiet    no message and no progress (a failure is still\n"
    "                 reported)\n"
    "  -v, --verbose  after the purge, say how many records it removed\n"
    "  --backup[=SUFFIX]\n"
    "                 first copy FILE, whole, to FILE and SUFFIX beside its\n"
    "                 real path (.bak when none is given; only after =)\n"
    "  --force        purge a file that shows the signature of a purge whose\n"
    "                 journal was lost (see dbcheck) all the same\n"
    "  --progress     show the purge's progress on standard error: the\n"
    "                 share done, bytes a second and the time left, once it\n"
    "                 has taken a second; a line redrawn on a terminal (the\n"
    "                 default there), else a line a second\n"
    "  --no-progress  show none, even on a terminal\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Examples:\n"
    "  dbpurge --dry-run other.dat\n"
    "  dbpurge --backup=.before-purge\n"
    "  dbpurge --quiet             # from cron: silent unless it fails\n"
    "  dbpurge --progress 2>>purge.log\n"
    "  zcat sp.dat.gz | dbpurge -n -\n";
}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise stay private to this source file.
const cli::Program<Options> kProgram = {
    {"dbpurge", kUsage, kHelp}, kOptions, check};

}  // namespace purge
