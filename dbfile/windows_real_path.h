// Names on Windows: where a name really leads, and whether a name of the
// programs' own is one they may open.
#pragma once

#include <string>

#include "io/status.h"

namespace dbfile {

// The final path of `path`, links and junctions resolved, as the system
// reports it for an open handle, without the \\?\ prefix.
io::Status windows_real_path(const std::string& path, std::string* real);

// False when `path` is a link or junction (a reparse point), which a name
// of the programs' own is never followed through; true when it is
// anything else or does not exist.
bool own_name_usable(const std::string& path);

}  // namespace dbfile
