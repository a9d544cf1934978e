#include "purge/backup.h"

#include <algorithm>
#include <memory>

#include "os/path.h"
#include "os/whole_file.h"

namespace purge {

using io::Status;

namespace {

Status its(const Status& st) { return st.blamed_on(io::Culprit::kBackup); }

// All of `from` into `to`, a piece at a time.
Status copy_all(os::File& from, os::File& to) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    Status st = from.read_at(at, buf.get(), kPiece, &got);
    if (!st.ok()) return st;  // the database file's
    if (got == 0) return Status();
    st = its(to.write_at(at, buf.get(), got));
    if (!st.ok()) return st;
    at += got;
  }
}

}  // namespace

std::string backup_suffix_problem(const std::string& suffix) {
  if (suffix.empty()) return "it is empty";
  if (std::any_of(suffix.begin(), suffix.end(), os::is_separator)) {
    return "it holds a path separator";
  }
  // A line end or a tab in a file name breaks every listing of the
  // directory, and a name that differs from the file's by spaces alone
  // cannot be told from it.
  if (std::any_of(suffix.begin(), suffix.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      })) {
    return "it holds a control character";
  }
  if (suffix.find_first_not_of(' ') == std::string::npos) {
    return "it is made of spaces alone";
  }
  if (suffix.size() > kBackupSuffixMax) {
    return "it is longer than " + std::to_string(kBackupSuffixMax) + " bytes";
  }
  return {};
}

Status make_backup(os::FileSystem& fs, os::File& file, const std::string& path,
                   bool* reflinked) {
  *reflinked = false;
  // What an earlier backup cut short left (under the same lock) goes.
  Status st = its(os::remove_leftover_temporaries(fs, path));
  if (!st.ok()) return st;
  std::unique_ptr<os::WholeFile> copy;
  st = its(os::WholeFile::begin(fs, path, &copy));
  if (!st.ok()) return st;
  st = its(copy->file().clone_of(file, reflinked));
  if (st.ok() && !*reflinked) st = copy_all(file, copy->file());
  if (!st.ok()) return st;  // the temporary goes with `copy`
  return its(copy->commit());
}

}  // namespace purge
