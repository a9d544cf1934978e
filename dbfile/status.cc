/*
 * Prefers the status's own literal; strerror sees only system error numbers.
 */
#include "dbfile/status.h"

#include <cstring>

namespace dbfile {

std::string Status::reason() const {
  if (ok()) return "Success";
  if (reason_ != nullptr) return reason_;
  return std::strerror(code_);
}

}  // namespace dbfile
