// Whether a purge of the file was interrupted, as its journal shows: the
// one place where dbcheck looks for the journal.
#pragma once

#include <optional>
#include <string>

#include "check/finding.h"
#include "io/status.h"
#include "os/file.h"

namespace check {

// The finding about the journal of `file`, named `path`, which is locked:
// none when no purge of it was interrupted; `journal` when a whole journal
// of it lies at its name, or under another name in its directory that
// holds what it left; `journal-damaged` when something at the journal's
// name is not a whole journal (which dbpurge refuses). A failure to tell
// is returned as the status.
io::Status journal_finding(os::FileSystem& fs, os::File& file,
                           const std::string& path,
                           std::optional<Finding>* finding);

}  // namespace check
