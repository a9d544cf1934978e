// dbpurge --backup: a copy of the database file beside its real path,
// made whole before a purge touches the file.
#pragma once

#include <cstddef>
#include <string>

#include "io/status.h"
#include "journal/format.h"
#include "os/file.h"

namespace purge {

// The suffix `sed -i.bak` would give.
inline constexpr const char* kDefaultBackupSuffix = ".bak";
// The journal records the backup's name in its header, which has room for
// this many bytes of it beyond the file's own name.
inline constexpr std::size_t kBackupSuffixMax =
    journal::format::header::kBackupMax;

// Why `suffix` cannot name a backup, or empty when it can: it must not be
// empty, hold a path separator or a control character, be made of spaces
// alone, or be longer than kBackupSuffixMax.
std::string backup_suffix_problem(const std::string& suffix);

// Copies all of `file` to `path` (in the same directory as the file's real
// path), whole: a reflink where the file system offers one, else the bytes
// copied; under a temporary name, flushed, renamed into place and the
// directory flushed, so that an existing backup is replaced only by a
// whole one, and a failure leaves it as it was. `*reflinked` says which.
// Every failure is the backup's (Culprit::kBackup).
io::Status make_backup(os::FileSystem& fs, os::File& file,
                       const std::string& path, bool* reflinked);

}  // namespace purge
