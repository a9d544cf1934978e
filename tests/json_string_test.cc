// The one JSON string writer, for dblist's export and dbcheck's report:
// every control character escaped, C1 too, and nothing else touched.
#include "text/json_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonString, EveryControlEscapedAndNothingElse) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "Old Pal", R"("Old Pal")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a "b" \c)", R"("a \"b\" \\c")"},
      {"line ends and tab", "a\nb\rc\td", R"("a\nb\rc\td")"},
      {"other C0 controls, NUL and DEL", std::string("\x01\x1b\x1f\0\x7f", 5),
       R"("\u0001\u001b\u001f\u0000\u007f")"},
      // U+0085 (NEL) and U+009B (CSI), which terminals act on.
      {"C1 controls", "a\xc2\x85z\xc2\x9b\xc2\x80\xc2\x9f",
       R"("a\u0085z\u009b\u0080\u009f")"},
      // Their lead byte starts other characters too: U+00A0, U+00BF.
      {"not C1", "\xc2\xa0\xc2\xbf\xc3\xa9", "\"\xc2\xa0\xc2\xbf\xc3\xa9\""},
      {"a lead byte alone, last or before ASCII", "\xc2x\xc2", "\"\xc2x\xc2\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::json_string(c.utf8), c.json) << c.what;
    std::string appended = "[";
    text::append_json_string(c.utf8, &appended);
    EXPECT_EQ(appended, "[" + c.json) << c.what;
  }
}

}  // namespace
