// Names on Windows: where a name really leads.
#pragma once

#include <string>

#include "io/status.h"

namespace os {

// The final path of `path`, links and junctions resolved, as the system
// reports it for an open handle, without the \\?\ prefix.
io::Status windows_real_path(const std::string& path, std::string* real);

}  // namespace os
