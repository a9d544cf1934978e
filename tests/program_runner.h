// Runs a built program in a scratch directory of its own, the way a user
// would: sp.dat in the current directory, output captured byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// What dbpurge prints before it opens the file.
inline constexpr std::string_view kPurgeMessage =
    "Removing deleted records from the cocktail database...";

// A path held in UTF-8, as the programs hold every name, for the
// standard library (which on Windows would read a std::string in the
// ANSI code page).
inline std::filesystem::path utf8_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

struct RunResult {
  int status = -1;  // exit status, or -1 if the program did not exit
  std::string out;  // standard output, exactly
  // Standard error, exactly; on Windows, where every line must end in
  // CR LF, with each CR LF as LF.
  std::string err;
};

class ScratchDir {
 public:
  ScratchDir();
  // Under `root` rather than the usual place: another file system, say.
  // POSIX only.
  explicit ScratchDir(const std::string& root);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Names and paths here are UTF-8.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Makes the directory `name` and those on the way to it.
  void make_dirs(const std::string& name) const;

  // Runs `program` with `args` in this directory. Standard output goes to
  // `stdout_path` when one is given (and `out` stays empty); standard
  // input comes from `stdin_path` when one is given.
  RunResult run(const std::string& program,
                const std::vector<std::string>& args = {},
                const std::string& stdout_path = {},
                const std::string& stdin_path = {}) const;

 private:
  std::string path_;
};

// Text in the host's line ends, as the programs write their reports.
inline std::string host(const std::string& s) {
#ifdef _WIN32
  std::string out;
  for (const char c : s)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
#else
  return s;
#endif
}

}  // namespace testing_support
