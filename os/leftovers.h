// The temporaries a program has made and not yet settled, removed if it
// ends first: at a signal that ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, unless ignored) and at exit(). SIGKILL leaves them, which is
// why os::WholeFile writes through a file that has no name where the
// file system offers one. POSIX only; on Windows nothing is watched.
#pragma once

#include <string>

namespace os {

// Watches `path`; the token to give unwatch(), or -1 when too many are
// watched at once (the programs have one or two).
int watch_temporary(const std::string& path);
// Stops watching: the temporary was put in place or removed.
void unwatch_temporary(int token);

}  // namespace os
