// The journal's name beside a file: NAME-journal, or, where that is too
// long for the directory, a shortened name both programs derive alike.
#include "journal/name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JournalName, ShortenedOnlyWhereTooLong) {
  const std::string a247(247, 'a');
  const std::string a248(248, 'a');
  std::string b248 = a248;
  b248.back() = 'b';  // differs past the prefix kept
  EXPECT_EQ(journal::journal_base_name("sp.dat", 255), "sp.dat-journal");
  EXPECT_EQ(journal::journal_base_name(a247, 255), a247 + "-journal");
  // A directory that takes names of 100 bytes keeps fewer of the name.
  const std::string j100 =
      journal::journal_base_name(std::string(95, 'x'), 100);
  EXPECT_EQ(j100.size(), 100u);
  EXPECT_EQ(j100.substr(0, 76), std::string(75, 'x') + "-");

  for (const std::string& name : {a248, b248, std::string(255, 'c')}) {
    const std::string j = journal::journal_base_name(name, 255);
    EXPECT_EQ(j.size(), 200 + 1 + 16 + 8u) << name.size();
    EXPECT_EQ(j.substr(0, 201), name.substr(0, 200) + "-");
    EXPECT_EQ(j.substr(217), "-journal");
    EXPECT_EQ(j.find_first_not_of("0123456789abcdef", 201), 217u);
  }
  // The hash is of the whole name: names alike in their first 200 bytes
  // have journals of their own.
  EXPECT_NE(journal::journal_base_name(a248, 255),
            journal::journal_base_name(b248, 255));
}

}  // namespace
