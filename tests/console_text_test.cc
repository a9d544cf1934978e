// The cut a console writer makes in UTF-8 that comes in pieces: held back
// is exactly a character that more bytes could complete, nothing else.
#include "cli/console_text.h"

#include <gtest/gtest.h>

#include "cli/terminal_line.h"
#include "os/file_sink.h"
#include "tests/mem_file.h"

#include <string>
#include <vector>

namespace {

TEST(ConsoleText, AWriteEndsOnlyAfterAWholeCharacter) {
  struct Case {
    const char* what;
    std::string text;
    // For each cut 0..size, the length written at once.
    std::vector<std::size_t> whole;
  };
  const Case cases[] = {
      // a, é (2 bytes), € (3), 🍸 (4), z
      {"one of each length",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8D\xB8z",
       {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11}},
      // Bytes no byte could complete are whole however they are cut.
      {"stray bytes", "\x80\xBF\xFF\xC0\xC1\xF5z", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a sequence broken off", "\xE2\x82x", {0, 0, 0, 3}},
      // A lead byte four back is out of reach of what could follow.
      {"too many continuations",
       "\xE2\x82\xAC\x80\x80x",
       {0, 0, 0, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.whole.size(), c.text.size() + 1);
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      EXPECT_EQ(cli::utf8_whole_prefix(std::string_view(c.text).substr(0, cut)),
                c.whole[cut])
          << "cut at " << cut;
    }
  }
}

// The purge's lines on a terminal with a diagnostic between them (the
// line ended before it): no empty line after it; redirected, the lines
// stay as they were written.
TEST(TerminalLine, NoEmptyLineAfterADiagnostic) {
  for (const bool terminal : {true, false}) {
    testing_support::MemFile file;
    os::FileSink sink(file, 0);
    io::BufferedWriter out(sink, 4096);
    cli::TerminalLine line(out, terminal);
    line.put("Removing...");
    ASSERT_TRUE(line.end().ok());  // a diagnostic goes to standard error
    line.put("\nremoved 1 of 2 records");
    ASSERT_TRUE(line.end().ok());
    EXPECT_EQ(file.data(), terminal
                               ? "Removing...\r\nremoved 1 of 2 records\r\n"
                               : "Removing...\r\nremoved 1 of 2 records")
        << terminal;
  }
}

}  // namespace
