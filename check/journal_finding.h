// Whether a purge of the file was interrupted, as its journal shows: the
// one place where dbcheck looks for the journal.
#pragma once

#include <optional>
#include <string>

#include "check/finding.h"
#include "dbfile/file.h"
#include "io/status.h"

namespace check {

// The finding about the journal of the file named `path`, which exists
// and is locked: none when no purge of it was interrupted, `journal` when
// its journal is there, `journal-damaged` when something is in the
// journal's place that cannot be read as one. A failure to tell is
// returned as the status.
io::Status journal_finding(dbfile::FileSystem& fs, const std::string& path,
                           std::optional<Finding>* finding);

}  // namespace check
