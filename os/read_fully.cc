/*
 * Builds whole-piece reads on calls that may come back short: read_each() fills one buffer per
 * piece through read_fully(), and both return the first failure at once.
 */
#include "os/read_fully.h"

#include <algorithm>
#include <memory>

namespace os {

io::Status read_fully(File& file, std::uint64_t offset, char* buf,
                      std::size_t n, std::size_t* got) {
  *got = 0;
  while (*got < n) {
    std::size_t k = 0;
    io::Status st = file.read_at(offset + *got, buf + *got, n - *got, &k);
    // `*got` still counts the bytes read before the failure.
    if (!st.ok()) return st;
    if (k == 0) break;  // the end of the file
    *got += k;
  }
  return {};
}

io::Status read_each(File& file, std::uint64_t from, std::uint64_t to,
                     std::size_t piece,
                     const std::function<void(std::string_view)>& take,
                     bool* whole) {
  *whole = true;
  if (to <= from) return {};
  // A `piece` of 0 counts as 1, so the loop advances; a 10-byte range with `piece` 4096 allocates
  // only 10.
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::size_t>(piece, 1), to - from));
  auto buf = std::make_unique_for_overwrite<char[]>(size);
  while (from < to) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, to - from));
    std::size_t got = 0;
    io::Status st = read_fully(file, from, buf.get(), want, &got);
    if (!st.ok()) return st;
    // The next piece overwrites this view, which is short or empty where the file ends early.
    take(std::string_view(buf.get(), got));
    if (got < want) {
      *whole = false;
      break;
    }
    from += got;
  }
  return {};
}

}  // namespace os
