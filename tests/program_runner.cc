// The parts of ScratchDir that are the same on every platform.
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/program_runner.h"

namespace testing_support {

void ScratchDir::write(const std::string& name,
                       const std::string& bytes) const {
  std::ofstream f(utf8_path(file(name)), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One test covers both failures, since a stream that could not open stays failed through the
  // write.
  if (!f) throw std::runtime_error("cannot write " + file(name));
}

// A file that cannot be opened gives an empty string, not an error; exists() tells a missing file
// from an empty one.
std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(utf8_path(file(name)), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void ScratchDir::make_dirs(const std::string& name) const {
  std::filesystem::create_directories(utf8_path(file(name)));
}

}  // namespace testing_support
