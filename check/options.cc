/*
 * Binds each option's spelling to a function that stores the choice in Options, and joins that
 * table with the usage, help and exit status texts in kProgram, which main hands to the command
 * line reader. A function that takes a value answers with an empty string once it is stored, or
 * else with a message saying what is wrong. The texts are written by hand apart from the table, so
 * a new option has to be added to both.
 */
#include "check/options.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace check {
namespace {

// A count of 1 or more, in decimal digits alone; one too large for the
// count to hold leaves nothing out, as the largest it holds would not.
std::optional<std::uint64_t> positive(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, n);
  // The parse stops at the first character that is no digit, so "12x", "+5" and "-1" are refused.
  // This test comes before the range test because digits past the range are still consumed: a huge
  // number followed by a letter is refused, not capped.
  if (stop != end) return std::nullopt;
  // 18446744073709551616 gives 18446744073709551615. from_chars leaves n at 0 when the value is
  // out of range, so this has to come before the test for 0.
  if (error == std::errc::result_out_of_range) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  if (error != std::errc() || n == 0) return std::nullopt;
  return n;
}

std::string take_format(Options& options, cli::Value value) {
  if (value == "text") {
    options.format = Format::kText;
  } else if (value == "json") {
    options.format = Format::kJson;
  } else {
    return "invalid format " + cli::quoted(*value) + " (text or json)";
  }
  return {};
}

std::string take_max_findings(Options& options, cli::Value value) {
  options.max_findings = positive(*value);
  // No value here means a refused one, while in Options it means no limit, so the message must go
  // back to the caller.
  if (!options.max_findings) {
    return "invalid max-findings " + cli::quoted(*value) +
           " (a whole number, 1 or more)";
  }
  return {};
}

std::string take_slots(Options& options, cli::Value value) {
  return options.slots.parse(*value);
}

// The words listed for format repeat those take_format compares with; a new format goes in both
// places.
constexpr cli::OptionRule<Options> kOptions[] = {
    {{.long_name = "format", .takes = cli::Takes::kValue, .words = "text json"},
     take_format},
    {{.long_name = "max-findings", .takes = cli::Takes::kValue},
     take_max_findings},
    {{.long_name = "slots", .takes = cli::Takes::kValue}, take_slots},
    {{.long_name = "progress"}, cli::ask_progress<cli::ProgressAsked::kShow>},
    {{.long_name = "no-progress"},
     cli::ask_progress<cli::ProgressAsked::kHide>},
};

constexpr const char* kUsage =
    "usage: dbcheck [--format=text|json] [--max-findings=N] [--slots=LIST]\n"
    "               [--progress|--no-progress] [FILE]\n";
constexpr const char* kHelp =
    "Checks FILE (sp.dat in the current directory when none is named) and\n"
    "reports, one line each, with its slot and byte offset, what the\n"
    "layout does not allow: a header that does not read back as bytes\n"
    "0-511, a slot that does not hold one record of 512 bytes (a short or\n"
    "long record, a CR or LF outside a CR LF pair, NUL bytes, a SUB inside\n"
    "a slot, the last slot cut short), a flag other than y, n or a space,\n"
    "an interrupted purge (its journal), and the mark an interrupted purge\n"
    "leaves when its journal was lost: records repeated at once, which a\n"
    "purge would keep twice. The same finding in slots in a row (same kind\n"
    "and text, at the same place in each) is one line for the run: slots\n"
    "7-9, byte 3584 in the first. Then a summary: the slots, live, deleted\n"
    "and spare, and what a purge would do. The file is only read.\n"
    "\n"
    "  --format=text     one line per finding: kind: slot N, byte X: what\n"
    "  --format=json     JSON Lines: one object per finding with kind, slot,\n"
    "                    last_slot, offset and detail, then the summary's\n"
    "  --max-findings=N  write the first N findings (N 1 or more), then a\n"
    "                    line saying how many more were left out\n"
    "  --slots=LIST      check only these slots (and the header): 7, 3-9,\n"
    "                    100- (to the end), comma-separated; the summary\n"
    "                    counts them and says nothing of a purge, and the\n"
    "                    lost journal's mark is looked for only in 1-\n"
    "  --progress        show the check's progress on standard error: the\n"
    "                    share done, bytes a second and the time left, once\n"
    "                    it has taken a second; a line redrawn on a terminal\n"
    "                    (the default there), else a line a second\n"
    "  --no-progress     show none, even on a terminal\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Examples: dbcheck && dbpurge\n"
    "          dbcheck --slots=7-9\n"
    "          dbcheck --no-progress --format=json big.dat\n";
// The 1 is kFindings in main, returned when findings were counted and ending the output gave no
// other status.
constexpr const char* kExitStatus =
    "Exit status: 0 no findings, 1 findings (written or left out), 2 bad\n"
    "usage (the file is not opened) or a slot past the end of the data,\n"
    "255 the file could not be checked, which one line on standard error\n"
    "names.\n";

}  // namespace

// A const at namespace scope is local to its file unless first declared extern, so the include of
// options.h is what lets main link to it.
const cli::Program<Options> kProgram = {{"dbcheck", kUsage, kHelp, kExitStatus},
                                        kOptions};

}  // namespace check
