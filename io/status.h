// Results of file operations: errors are values, never exceptions. Only
// what no status carries is thrown (memory that ran out, a program's fault
// caught before it did harm), and it ends the program at its top level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {

// Which of a program's files a failure belongs to: the database file, the
// purge's journal (and its directory), or the backup dbpurge makes. Set where
// the failure happens, so that the diagnostic names the right file.
enum class Culprit : std::uint8_t { kFile, kJournal, kBackup };

// Success, or what failed: the system's error number, or one of our own
// reasons (a file that is not a regular file, say), which the system has
// no number for.
class Status {
 public:
  Status() = default;
  static Status from_errno(int code) { return Status(code, nullptr); }
  // `reason` must outlive the status (a string literal).
  static Status because(const char* reason) { return Status(-1, reason); }
  // A reason made at run time, naming a file, say.
  static Status because(std::string reason);

  bool ok() const { return code_ == 0; }
  // The error number, or -1 for one of our own reasons.
  int code() const { return code_; }
  // The reason, for example "No such file or directory".
  std::string reason() const;

  Culprit culprit() const { return culprit_; }
  // This failure, as one of `c`'s.
  Status blamed_on(Culprit c) const {
    Status s = *this;
    if (!s.ok()) s.culprit_ = c;
    return s;
  }

  // Keeps the first failure: `a.update(b)` leaves a failed `a` as it was.
  void update(const Status& other) {
    if (ok()) *this = other;
  }

 private:
  Status(int code, const char* reason) : code_(code), reason_(reason) {}
  int code_ = 0;
  Culprit culprit_ = Culprit::kFile;
  const char* reason_ = nullptr;
  std::shared_ptr<const std::string> made_;  // a reason made at run time
};

}  // namespace io
