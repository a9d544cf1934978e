// Names on Windows: UTF-8 to UTF-16 and back, a name from the file's code
// page on its way to a console, and the \\?\ form of a long path.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "os/windows_path.h"
#include "text/code_page.h"

namespace {

using os::to_utf16;
using os::to_utf8;
using os::windows_path;

TEST(WindowsText, Utf8AndUtf16) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const Case cases[] = {
      {"sp.dat", L"sp.dat"},
      {"\xce\xba\xce\xbf\xce\xba.dat", L"\u03ba\u03bf\u03ba.dat"},
      {"\xe9\xb8\xa1\xe5\xb0\xbe\xe9\x85\x92", L"\u9e21\u5c3e\u9152"},
      {"\xf0\x9f\x8d\xb8", L"\xd83c\xdf78"},  // a surrogate pair
      {"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(to_utf8(c.utf16), c.utf8);
  }
  EXPECT_EQ(to_utf16("a\xff"
                     "b"),
            L"a\xfffd"
            L"b");
}

// What a console is given for a name: the file's code page (cp437 here)
// to UTF-8 as the listing converts it, then UTF-16 as the console takes it.
TEST(WindowsText, ANameOnItsWayToAConsole) {
  auto cp437 = text::CodePage::open("cp437");
  ASSERT_NE(cp437, nullptr);
  std::string utf8;
  cp437->to_utf8(
      "Caf\x82 Pi\xa4"
      "a \xe1 \xab",
      &utf8);
  EXPECT_EQ(to_utf16(utf8), L"Caf\u00e9 Pi\u00f1a \u00df \u00bd");
}

std::wstring current_directory() {
  std::wstring d(GetCurrentDirectoryW(0, nullptr), L'\0');
  d.resize(GetCurrentDirectoryW(static_cast<DWORD>(d.size()), d.data()));
  return d;
}

TEST(WindowsText, LongPathsTakeThePrefix) {
  const std::string dir(120, 'd');
  const std::wstring wdir(120, L'd');
  std::wstring cwd = current_directory();
  if (cwd.back() != L'\\') cwd += L'\\';
  struct Case {
    std::string path;
    std::wstring expected;
  };
  const Case cases[] = {
      // Short ones as they are: the system reads them as it always has.
      {"sp.dat", L"sp.dat"},
      {"./a/../sp.dat", L"./a/../sp.dat"},
      {"NUL", L"NUL"},
      {"\xce\xa9.dat", L"\u03a9.dat"},
      // Long ones in full, '/' as '\', ".." resolved.
      {dir + "/x/../" + dir + "/sp.dat",
       LR"(\\?\)" + cwd + wdir + L"\\" + wdir + L"\\sp.dat"},
      {"C:/" + dir + "/" + dir + "/\xce\xa9.dat",
       LR"(\\?\C:\)" + wdir + L"\\" + wdir + L"\\\u03a9.dat"},
      {"//server/share/" + dir + "/" + dir + "/sp.dat",
       LR"(\\?\UNC\server\share\)" + wdir + L"\\" + wdir + L"\\sp.dat"},
      // Already in a form the system takes as it is.
      {R"(\\?\C:\)" + dir + "/" + dir + "/" + dir,
       LR"(\\?\C:\)" + wdir + L"/" + wdir + L"/" + wdir},
      {R"(\\.\pipe\p)", LR"(\\.\pipe\p)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_utf8(windows_path(c.path)), to_utf8(c.expected)) << c.path;
  }
}

}  // namespace
