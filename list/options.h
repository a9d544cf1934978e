// dblist's command line:
//   dblist [--format=text|csv|json|sql] [--encoding=NAME] [--records=WHICH]
//          [--columns=LIST] [--no-header] [--delimiter=CHAR] [--bom]
//          [--table=NAME] [--dialect=sqlite|postgresql] [--drop-table]
//          [--slots=LIST] [--output=FILE] [--progress|--no-progress] [FILE]
// and --help (-h) and --version, read over cli/option_parser.h. Each word
// an option takes is looked up in the vocabulary of list/listing.h and
// list/export.h, and each shape is refused for the reasons the library
// refuses it.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "cli/option_parser.h"
#include "cli/progress.h"
#include "dbfile/slot_set.h"
#include "list/export.h"
#include "text/code_page.h"

namespace list {

struct Options {
  cli::Parsed parsed;
  // The file operand as given, to open and to name in messages; "-" for
  // standard input.
  std::string file{cli::kDefaultFile};
  bool listing = true;  // --format=text, the default: not an export
  // The export's shape; the listing takes its records alone. Each shape
  // option is refused where the format has no use for it.
  ExportShape shape;
  std::string encoding = text::kDefaultCodePage;  // the file's code page
  bool encoding_given = false;
  dbfile::SlotSet slots;  // --slots: which slots; every one by default
  // Where the output goes; empty for standard output (also as "-").
  std::string output;
  // Progress on standard error: by default on a terminal, for output to
  // a file (--output); to standard output only when asked, and never
  // when a terminal shows the listing.
  cli::ProgressAsked progress = cli::ProgressAsked::kDefault;
};

// Its words, its table.
extern const cli::Program<Options> kProgram;

}  // namespace list
