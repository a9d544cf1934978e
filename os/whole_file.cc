#include "os/whole_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <vector>

#include "os/leftovers.h"
#include "os/path.h"

namespace os {

namespace {

constexpr const char* kTemporarySuffix = ".tmp";
constexpr std::size_t kTagDigits = 16;
// "." before the name, "." and the tag after it, then the suffix.
constexpr std::size_t kAround = 1 + 1 + kTagDigits + 4;

std::string kept_part(const std::string& base, std::size_t longest) {
  const std::size_t room = longest > kAround ? longest - kAround : 1;
  return base.substr(0, room);
}

std::uint64_t new_tag() {
  std::random_device rd;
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
  if (name.size() != head.size() + kTagDigits + 4) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  for (std::size_t i = 0; i < kTagDigits; ++i) {
    if (!is_hex(name[head.size() + i])) return false;
  }
  return name.compare(head.size() + kTagDigits, 4, kTemporarySuffix) == 0;
}

WholeFile::WholeFile(FileSystem& fs, std::string path,
                     std::unique_ptr<File> file)
    : fs_(fs), path_(std::move(path)), file_(std::move(file)) {}

WholeFile::~WholeFile() {
  if (!settled_) (void)abandon();
}

Status WholeFile::begin(FileSystem& fs, const std::string& path,
                        std::unique_ptr<WholeFile>* made) {
  std::unique_ptr<File> unnamed;
  Status st = fs.create_unnamed(directory_of(path), &unnamed);
  if (st.ok()) {
    std::unique_ptr<WholeFile> w(new WholeFile(fs, path, std::move(unnamed)));
    w->unnamed_ = true;
    // Nobody else can open it yet: granted at once, and held from before
    // it has a name.
    st = w->file_->lock(LockKind::kExclusive, nullptr);
    if (st.ok()) *made = std::move(w);
    return st;
  }
  if (st.code() != EOPNOTSUPP) return st;
  std::unique_ptr<WholeFile> w(new WholeFile(fs, path, nullptr));
  st = w->name_temporary();
  if (st.ok()) *made = std::move(w);
  return st;
}

Status WholeFile::name_temporary() {
  const std::size_t at = base_start(path_);
  const std::string dir = path_.substr(0, at);
  const std::size_t longest = fs_.longest_name(directory_of(path_));
  Status st;
  // A tag of 64 random bits is all but never taken; a few tries spare
  // the rare clash.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tried =
        dir + temporary_name(path_.substr(at), new_tag(), longest);
    if (unnamed_) {
      st = fs_.link_unnamed(*file_, tried);
      if (st.code() == EEXIST) continue;
      if (!st.ok()) return st;
      temporary_ = std::move(tried);
      watched_ = watch_temporary(temporary_);
      return st;
    }
    std::unique_ptr<File> made;
    st = fs_.open(tried, OpenMode::kCreate, &made);
    if (st.code() == EEXIST) continue;
    if (!st.ok()) return st;
    const int watched = watch_temporary(tried);
    // The name is seen before the lock is taken: a run that removed it
    // as a leftover meanwhile took it away (or another file has it now),
    // and it is made again under a new name.
    st = made->lock(LockKind::kExclusive, nullptr);
    std::unique_ptr<File> again;
    if (st.ok()) st = fs_.open(tried, OpenMode::kReadOwn, &again);
    FileFacts mine;
    FileFacts named;
    bool same = false;
    if (st.ok()) {
      st = made->facts(&mine);
      if (st.ok()) st = again->facts(&named);
      st.update(again->close());
      same = st.ok() && same_file(mine, named);
    }
    if (st.ok() && same) {
      temporary_ = std::move(tried);
      watched_ = watched;
      file_ = std::move(made);
      return st;
    }
    unwatch_temporary(watched);
    if (!st.ok() && st.code() != ENOENT) {
      (void)fs_.remove(tried);
      (void)made->close();
      return st;
    }
    (void)made->close();
    st = Status::from_errno(EEXIST);
  }
  return st;
}

void WholeFile::forget_name() {
  unwatch_temporary(watched_);
  watched_ = -1;
  temporary_.clear();
}

Status WholeFile::commit() {
  settled_ = true;
  Status st = file_->sync();
  if (st.ok() && unnamed_) st = name_temporary();
  // Renamed while still open, and so still locked: no other run takes
  // it for a leftover between the two.
  if (st.ok()) st = fs_.rename(temporary_, path_);
  if (!st.ok()) {
    if (!temporary_.empty()) (void)fs_.remove(temporary_);
    forget_name();
    (void)file_->close();
    file_.reset();
    return st;
  }
  forget_name();
  st = file_->close();
  file_.reset();
  if (st.ok()) st = fs_.sync_directory_of(path_);
  return st;
}

Status WholeFile::abandon() {
  settled_ = true;
  Status st;
  // Removed while still locked, then closed: a file with no name goes
  // with its last descriptor.
  if (!temporary_.empty()) {
    const Status removed = fs_.remove(temporary_);
    if (removed.code() != ENOENT) st.update(removed);
  }
  forget_name();
  if (file_) {
    st.update(file_->close());
    file_.reset();
  }
  return st;
}

namespace {

// Removes the leftover `name` unless a live run holds it; sets `*gone`
// if it did.
Status remove_unless_held(FileSystem& fs, const std::string& name, bool* gone) {
  *gone = false;
  std::unique_ptr<File> file;
  Status st = fs.open(name, OpenMode::kReadOwn, &file);
  if (st.code() == ENOENT) return Status();  // removed meanwhile
  if (st.ok()) {
    bool granted = false;
    st = file->try_lock(LockKind::kExclusive, &granted);
    if (st.ok() && !granted) {
      (void)file->close();
      return st;  // a live run's
    }
  }
  // Removed while this holds the lock; a name of the pattern that is no
  // regular file (nothing of ours) is removed as well.
  Status removed = fs.remove(name);
  if (removed.code() == ENOENT) removed = Status();
  *gone = removed.ok();
  if (file) removed.update(file->close());
  return removed;
}

}  // namespace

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
    bool gone = false;
    st.update(remove_unless_held(fs, prefix + name, &gone));
    removed = removed || gone;
  }
  if (removed) st.update(fs.sync_directory_of(path));
  return st;
}

}  // namespace os
