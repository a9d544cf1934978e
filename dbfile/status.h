// Results of file operations: errors are values, never exceptions.
#pragma once

#include <string>

namespace dbfile {

// Success, or what failed: the system's error number, or one of our own
// reasons (a file that is not a regular file, say), which the system has
// no number for.
class Status {
 public:
  Status() = default;
  static Status from_errno(int code) { return Status(code, nullptr); }
  // `reason` must outlive the status (a string literal).
  static Status because(const char* reason) { return Status(-1, reason); }

  bool ok() const { return code_ == 0; }
  // The error number, or -1 for one of our own reasons.
  int code() const { return code_; }
  // The reason, for example "No such file or directory".
  std::string reason() const;

  // Keeps the first failure: `a.update(b)` leaves a failed `a` as it was.
  void update(const Status& other) {
    if (ok()) *this = other;
  }

 private:
  Status(int code, const char* reason) : code_(code), reason_(reason) {}
  int code_ = 0;
  const char* reason_ = nullptr;
};

}  // namespace dbfile
