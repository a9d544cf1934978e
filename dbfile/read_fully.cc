/*
 * Repeats short reads until `n` bytes are in or the file ends; ok with `*got` below `n` means the
 * end came first.
 */
#include "dbfile/read_fully.h"

namespace dbfile {

io::Status read_fully(File& file, std::uint64_t offset, char* buf,
                      std::size_t n, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    std::size_t k = 0;
    io::Status st = file.read_at(offset + *got, buf + *got, n - *got, &k);
    if (!st.ok()) return st;
    if (k == 0) break;  // the end of the file
    *got += k;
  }
  return {};
}

}  // namespace dbfile
