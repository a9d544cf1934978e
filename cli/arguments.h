// The command line's arguments in UTF-8, on every platform, for the
// parser and for every name the programs open or show.
#pragma once

#include <string>
#include <vector>

namespace cli {

class Arguments {
 public:
  // On POSIX `argv` as it is. On Windows the C runtime's `argv` is in
  // the ANSI code page, where a name outside it is lost for good: the
  // arguments are read again from the wide command line (split by
  // CommandLineToArgvW, by the rules the runtime follows) and held here
  // as UTF-8.
  Arguments(int argc, char** argv);

  int count() const { return static_cast<int>(values_.size()) - 1; }
  // count() strings and a null pointer, valid while this lives.
  const char* const* values() const { return values_.data(); }

 private:
  std::vector<std::string> utf8_;
  std::vector<const char*> values_;
};

}  // namespace cli
