#include "journal/name.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "journal/checksum.h"
#include "os/path.h"

namespace journal {

std::string journal_base_name(const std::string& base, std::size_t longest) {
  const std::size_t suffix = std::strlen(kJournalSuffix);
  if (base.size() + suffix <= longest) return base + kJournalSuffix;
  char hash[18];
  std::snprintf(hash, sizeof hash, "-%016" PRIx64, Checksum::of(base));
  // Fewer bytes of the name kept where the directory allows less.
  const std::size_t rest = 17 + suffix;
  const std::size_t keep =
      std::min(kKeptPrefix, longest > rest ? longest - rest : 0);
  return base.substr(0, keep) + hash + kJournalSuffix;
}

io::Status journal_name_of(os::FileSystem& fs, const std::string& path,
                           JournalName* name) {
  std::string real;
  io::Status st = fs.real_path(path, &real);
  if (!st.ok()) return st;
  const std::size_t at = os::base_start(real);
  std::string dir = real.substr(0, at);
  const std::string base = real.substr(at);
  const std::string journal =
      journal_base_name(base, fs.longest_name(dir.empty() ? "." : dir));
  name->real = real;
  name->path = dir + journal;
  // Beside the name as given when that is where it lies: the name's last
  // part is no link and its directory leads where the real one is.
  const std::size_t given_at = os::base_start(path);
  const std::string given_dir = path.substr(0, given_at);
  std::string real_given_dir;
  name->shown = name->path;
  if (path.substr(given_at) == base &&
      fs.real_path(given_dir.empty() ? "." : given_dir, &real_given_dir).ok()) {
    while (dir.size() > 1 && os::is_separator(dir.back())) dir.pop_back();
    if (real_given_dir == dir) name->shown = given_dir + journal;
  }
  return io::Status();
}

bool is_journal_place(os::FileSystem& fs, const std::string& path,
                      const std::string& database) {
  JournalName journal;
  if (!journal_name_of(fs, database, &journal).ok()) return false;
  std::string real;
  if (!fs.real_path(path, &real).ok()) {
    // Not there yet: the real path of its directory, then its name.
    const std::size_t at = os::base_start(path);
    const std::string dir = path.substr(0, at);
    if (!fs.real_path(dir.empty() ? "." : dir, &real).ok()) return false;
    if (real.empty() || !os::is_separator(real.back())) real += os::kSeparator;
    real += path.substr(at);
  }
#if defined(_WIN32)
  // Names that differ only in case are one file there.
  return std::equal(real.begin(), real.end(), journal.path.begin(),
                    journal.path.end(), [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
#else
  return real == journal.path;
#endif
}

}  // namespace journal
