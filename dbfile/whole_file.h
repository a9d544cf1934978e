// A file written whole under a temporary name beside its place, then put
// in place by one rename and its directory flushed: whoever opens the
// place finds what was there before or the whole new file, never a part
// of it, whatever interrupts the writing. The journal is born this way,
// and so are `dblist --output` and `dbpurge --backup`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dbfile/file.h"
#include "io/status.h"

namespace dbfile {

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
  const std::string& temporary() const { return temporary_; }

  // Flushes the temporary and closes it, renames it over the place, and
  // flushes the directory. Once it returns ok the new file is there to
  // stay; on a failure before the rename the place is as it was and the
  // temporary is gone.
  Status commit();

  // Closes and removes the temporary; the place is left as it was.
  Status abandon();

 private:
  WholeFile(FileSystem& fs, std::string path, std::string temporary,
            std::unique_ptr<File> file);

  FileSystem& fs_;
  std::string path_;
  std::string temporary_;
  std::unique_ptr<File> file_;
  bool settled_ = false;  // put in place, or abandoned
};

// Removes what a run cut short left of its temporaries for `path` (in
// the directory that holds it): the place was never given them.
Status remove_leftover_temporaries(FileSystem& fs, const std::string& path);

}  // namespace dbfile
