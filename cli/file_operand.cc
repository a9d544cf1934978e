#include "cli/file_operand.h"

#include <sys/stat.h>

namespace cli {

bool is_special_file(const char* path) {
#ifdef _WIN32
  // Windows has no pipes or devices among its files that an open of a
  // file name would wait on; the open itself refuses what is not a file.
  (void)path;
  return false;
#else
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
}

}  // namespace cli
