// Names on Windows: the programs hold them in UTF-8, Win32's wide
// functions take UTF-16. The ANSI functions are not used, since a name
// outside the ANSI code page cannot be spelled in it.
#pragma once

#include <string>
#include <string_view>

namespace os {

// UTF-8 as UTF-16; what is not well-formed becomes U+FFFD.
std::wstring to_utf16(std::string_view utf8);
// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view utf16);

// `path` (UTF-8) as CreateFileW and DeleteFileW are to be given it. A
// path whose full form is shorter than the old limit (MAX_PATH, less room
// for a short name) is passed as it is, so "NUL", "./sp.dat" and a name
// with a trailing dot mean what they always meant. A longer one becomes
// its full form with the \\?\ prefix (\\?\UNC\ for \\server\share),
// which lifts the limit on every Windows, whatever the system's
// LongPathsEnabled; a path already in the \\?\ or \\.\ form is left
// alone.
std::wstring windows_path(const std::string& path);

}  // namespace os
