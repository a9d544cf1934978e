// A file written whole beside its place, then put in place by one rename
// and its directory flushed: whoever opens the place finds what was there
// before or the whole new file, never a part of it, whatever interrupts
// the writing. The journal is born this way, and so are `dblist --output`
// and `dbpurge --backup`.
//
// Where the file system offers files with no name (Linux's O_TMPFILE),
// the new file has none while it is written: it is given a temporary
// name only once flushed, just before the rename, so that a kill (even
// SIGKILL) or a crash on the way leaves nothing behind. Elsewhere it is
// written under its temporary name from the start. Either way, while
// the temporary has a name it is watched (os/leftovers.h: removed at
// a signal that ends the program, and at exit) and locked, so that
// remove_leftover_temporaries() leaves it to its live owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/status.h"
#include "os/file.h"

namespace os {

// The temporary of a file named `base` in a directory whose names may be
// `longest` bytes long: "." + `base` (cut to fit) + "." + 16 hex digits
// of `tag` + ".tmp". Hidden, and never a name the programs read.
std::string temporary_name(const std::string& base, std::uint64_t tag,
                           std::size_t longest);
// Whether `name` is one of those for `base`, whatever its tag.
bool is_temporary_of(const std::string& name, const std::string& base,
                     std::size_t longest);

class WholeFile {
 public:
  // Makes a new, empty temporary beside `path`, only for the user.
  static Status begin(FileSystem& fs, const std::string& path,
                      std::unique_ptr<WholeFile>* made);

  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  // Removes the temporary, unless it was put in place.
  ~WholeFile();

  // Where to write the new file's bytes.
  File& file() { return *file_; }
  // Its temporary name: empty while it has none.
  const std::string& temporary() const { return temporary_; }

  // Flushes the temporary, names it if it has no name yet, renames it
  // over the place, closes it and flushes the directory. Once it returns ok the
  // new file is there to stay; on a failure before the rename the place is as
  // it was and the temporary is gone.
  Status commit();

  // Closes and removes the temporary; the place is left as it was.
  Status abandon();

 private:
  WholeFile(FileSystem& fs, std::string path, std::unique_ptr<File> file);
  // Gives the temporary a new name of the pattern: EEXIST is retried.
  Status name_temporary();
  void forget_name();

  FileSystem& fs_;
  std::string path_;
  std::string temporary_;  // empty while it has no name
  std::unique_ptr<File> file_;
  bool unnamed_ = false;  // made with no name (FileSystem::create_unnamed)
  int watched_ = -1;      // the token of watch_temporary()
  bool settled_ = false;  // put in place, or abandoned
};

// Removes what a run cut short left of its temporaries for `path` (in
// the directory that holds it): the place was never given them. One
// that a live run is writing is left alone: its owner holds a lock on
// it from before its name can be seen (see begin()) until it is put in
// place or removed, and a name is removed only while this holds that
// lock. The lock, and not a process id in the name: it goes with the
// process however that ends, and cannot be mistaken for that of another
// process that took the id since.
Status remove_leftover_temporaries(FileSystem& fs, const std::string& path);

}  // namespace os
