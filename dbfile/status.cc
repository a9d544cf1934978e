#include "dbfile/status.h"

#include <cstring>

namespace dbfile {

std::string Status::reason() const {
  if (ok()) return "Success";
  return std::strerror(code_);
}

}  // namespace dbfile
