// The file operand, looked at before it is opened.
#pragma once

namespace cli {

// True when `path` names something that exists but is neither a regular
// file nor a directory (a pipe, a device): opening a pipe would wait for a
// writer, so such a file is refused before it is opened. Anything stat
// cannot see is left for the open to report.
bool is_special_file(const char* path);

}  // namespace cli
