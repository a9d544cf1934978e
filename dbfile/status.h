// Results of file operations: errors are values, never exceptions.
#pragma once

#include <string>

namespace dbfile {

// Success, or the system's error number of the first thing that failed.
// Every platform maps its own error codes to these numbers in one place
// (the file implementation), so messages read the same everywhere.
class Status {
 public:
  Status() = default;
  static Status from_errno(int code) { return Status(code); }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  // The system's reason, for example "No such file or directory".
  std::string reason() const;

  // Keeps the first failure: `a.update(b)` leaves a failed `a` as it was.
  void update(const Status& other) {
    if (ok()) code_ = other.code_;
  }

 private:
  explicit Status(int code) : code_(code) {}
  int code_ = 0;
};

}  // namespace dbfile
