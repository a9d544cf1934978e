/*
 * Writes a new file under a hidden random name in the target's own directory, then renames it over
 * the target. begin() creates the temporary and hands out its owner; the caller fills it through
 * file(), then calls commit() or abandon(). Both set settled_, which stops the destructor from
 * cleaning up again. Leftovers of an interrupted run are found by name pattern, so making and
 * matching names must change together.
 */
#include "dbfile/whole_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

#include "dbfile/path.h"

namespace dbfile {

namespace {

constexpr const char* kTemporarySuffix = ".tmp";
constexpr std::size_t kTagDigits = 16;
// "." before the name, "." and the tag after it, then the suffix.
constexpr std::size_t kAround = 1 + 1 + kTagDigits + 4;

// With a limit of 255, 255 - 22 leaves 233 bytes of the base. Maker and matcher both cut here, so
// a long base still matches.
std::string kept_part(const std::string& base, std::size_t longest) {
  const std::size_t room = longest > kAround ? longest - kAround : 1;
  return base.substr(0, room);
}

std::uint64_t new_tag() {
  std::random_device rd;
  // The shift binds tighter than ^, so the first draw fills the high half, the second the low.
  return std::uint64_t{rd()} << 32 ^ rd();
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string temporary_name(const std::string& base, std::uint64_t tag,
                           std::size_t longest) {
  char hex[kTagDigits + 1];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, tag);
  return "." + kept_part(base, longest) + "." + hex + kTemporarySuffix;
}

bool is_temporary_of(const std::string& name, const std::string& base,
                     std::size_t longest) {
  const std::string head = "." + kept_part(base, longest) + ".";
  // Equal length first: the indexing below then stays inside the name.
  if (name.size() != head.size() + kTagDigits + 4) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = 0; i < kTagDigits; ++i) {
    if (!is_hex(name[head.size() + i])) return false;
  }
  return name.compare(head.size() + kTagDigits, 4, kTemporarySuffix) == 0;
}

WholeFile::WholeFile(FileSystem& fs, std::string path, std::string temporary,
                     std::unique_ptr<File> file)
    : fs_(fs),
      path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(std::move(file)) {}

WholeFile::~WholeFile() {
  if (!settled_) (void)abandon();
}

Status WholeFile::begin(FileSystem& fs, const std::string& path,
                        std::unique_ptr<WholeFile>* made) {
  const std::size_t at = base_start(path);
  const std::string dir = path.substr(0, at);
  const std::size_t longest = fs.longest_name(directory_of(path));
  Status st;
  // A tag of 64 random bits is all but never taken; a few tries spare
  // the rare clash.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tried =
        dir + temporary_name(path.substr(at), new_tag(), longest);
    std::unique_ptr<File> made_file;
    st = fs.open(tried, OpenMode::kCreate, &made_file);
    if (st.ok()) {
      made->reset(
          new WholeFile(fs, path, std::move(tried), std::move(made_file)));
      return st;
    }
    // Only a taken name earns another tag; any other error ends the tries.
    if (st.code() != EEXIST) break;
  }
  return st;
}

Status WholeFile::commit() {
  // Set before anything can fail, as the steps below rename or remove the temporary themselves.
  settled_ = true;
  Status st = file_->sync();
  const Status closed = file_->close();
  file_.reset();
  // A failed sync outranks a failed close; either one prevents the rename.
  st.update(closed);
  if (st.ok()) st = fs_.rename(temporary_, path_);
  if (!st.ok()) {
    (void)fs_.remove(temporary_);
    return st;
  }
  // A failure here is reported with the new file already in place.
  return fs_.sync_directory_of(path_);
}

Status WholeFile::abandon() {
  settled_ = true;
  Status st;
  if (file_) {
    st = file_->close();
    file_.reset();
  }
  const Status removed = fs_.remove(temporary_);
  // A temporary already gone counts as removed.
  if (removed.code() != ENOENT) st.update(removed);
  return st;
}

Status remove_leftover_temporaries(FileSystem& fs, const std::string& path) {
  const std::string dir = directory_of(path);
  const std::string base = path.substr(base_start(path));
  const std::size_t longest = fs.longest_name(dir);
  std::vector<std::string> names;
  Status st = fs.list_directory(dir, &names);
  if (!st.ok()) return st;
  const std::string prefix = path.substr(0, base_start(path));
  bool removed = false;
  for (const std::string& name : names) {
    if (!is_temporary_of(name, base, longest)) continue;
    const Status gone = fs.remove(prefix + name);
    if (gone.code() == ENOENT) continue;  // another run's, removed meanwhile
    st.update(gone);
    removed = removed || gone.ok();
  }
  // One flush covers all the removals.
  if (removed) st.update(fs.sync_directory_of(path));
  return st;
}

}  // namespace dbfile
