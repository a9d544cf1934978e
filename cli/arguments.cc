#include "cli/arguments.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "os/windows_path.h"
#endif

namespace cli {

Arguments::Arguments(int argc, char** argv) {
#ifdef _WIN32
  int wide_count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
  if (wide != nullptr) {
    for (int i = 0; i < wide_count; ++i) {
      utf8_.push_back(os::to_utf8(wide[i]));
    }
    LocalFree(wide);
  }
  if (!utf8_.empty()) {
    std::transform(utf8_.begin(), utf8_.end(), std::back_inserter(values_),
                   [](const std::string& s) { return s.c_str(); });
    values_.push_back(nullptr);
    return;
  }
  // Without memory for the copy, the runtime's own arguments.
#endif
  for (int i = 0; i < argc; ++i) values_.push_back(argv[i]);
  values_.push_back(nullptr);
}

}  // namespace cli
