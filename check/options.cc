#include "check/options.h"

namespace check {

Start start(int argc, char** argv, const cli::ProgramText& text) {
  const cli::Start started =
      cli::start(argc, argv, cli::parse_check_command_line, text);
  Start s;
  s.exit = started.exit;
  s.options.file = started.command.file;
  s.options.format = started.command.format == cli::Format::kJson
                         ? Format::kJson
                         : Format::kText;
  return s;
}

}  // namespace check
