/*
 * Makes statuses that own their reason, and turns any status into text.
 */
#include "io/status.h"

#include <cstring>
#include <utility>

namespace io {

Status Status::because(std::string reason) {
  Status s(-1, nullptr);
  s.made_ = std::make_shared<const std::string>(std::move(reason));
  return s;
}

std::string Status::reason() const {
  if (ok()) return "Success";
  // Checked before the code, which is -1 here and no errno for strerror().
  if (made_) return *made_;
  if (reason_ != nullptr) return reason_;
  return std::strerror(code_);
}

}  // namespace io
