// An in-memory File for tests: fails its Nth operation on demand, once or
// from then on, and can deliver reads in short pieces.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbfile/file.h"
#include "dbfile/text_output.h"

namespace testing_support {

enum class FailMode { kNever, kOnce, kFromThenOn };
enum class Op { kAny, kRead, kWrite, kSync, kTouch, kClose };

class MemFile final : public dbfile::File {
 public:
  explicit MemFile(std::string data = {}) : data_(std::move(data)) {}

  // Makes operation number `nth` of kind `op` (counting from 1; kAny
  // counts every kind) fail with `code`, once or from then on.
  void fail_at(std::uint64_t nth, FailMode mode, Op op = Op::kAny,
               int code = EIO) {
    fail_nth_ = nth;
    mode_ = mode;
    fail_op_ = op;
    code_ = code;
    counted_ = 0;
  }
  // Reads deliver at most `n` bytes each (0: no limit).
  void limit_reads(std::size_t n) { read_limit_ = n; }
  // Writes that would make the file longer fail with ENOSPC, as on a full
  // disk, and write nothing.
  void forbid_growth() { fixed_size_ = true; }

  const std::string& data() const { return data_; }
  std::uint64_t operations() const { return ops_; }
  std::uint64_t reads() const { return reads_; }
  std::uint64_t writes() const { return writes_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::uint64_t syncs() const { return syncs_; }
  std::uint64_t touches() const { return touches_; }
  bool closed() const { return closed_; }
  // True once an operation failed on purpose.
  bool failed() const { return failures_ > 0; }

  dbfile::Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                         std::size_t* got) override {
    *got = 0;
    ++reads_;
    if (fails(Op::kRead)) return dbfile::Status::from_errno(code_);
    if (offset >= data_.size()) return {};
    std::size_t k = std::min<std::uint64_t>(n, data_.size() - offset);
    if (read_limit_ != 0) k = std::min(k, read_limit_);
    std::memcpy(buf, data_.data() + offset, k);
    *got = k;
    return {};
  }

  dbfile::Status write_at(std::uint64_t offset, const char* buf,
                          std::size_t n) override {
    ++writes_;
    if (fails(Op::kWrite)) return dbfile::Status::from_errno(code_);
    if (fixed_size_ && offset + n > data_.size()) {
      return dbfile::Status::from_errno(ENOSPC);
    }
    if (offset + n > data_.size()) data_.resize(offset + n, '\0');
    std::memcpy(data_.data() + offset, buf, n);
    bytes_written_ += n;
    return {};
  }

  dbfile::Status sync() override {
    ++syncs_;
    if (fails(Op::kSync)) return dbfile::Status::from_errno(code_);
    return {};
  }

  dbfile::Status touch() override {
    ++touches_;
    if (fails(Op::kTouch)) return dbfile::Status::from_errno(code_);
    return {};
  }

  dbfile::Status close() override {
    closed_ = true;
    if (fails(Op::kClose)) return dbfile::Status::from_errno(code_);
    return {};
  }

 private:
  bool fails(Op op) {
    ++ops_;
    if (fail_op_ != Op::kAny && fail_op_ != op) return false;
    ++counted_;
    const bool fail = (mode_ == FailMode::kOnce && counted_ == fail_nth_) ||
                      (mode_ == FailMode::kFromThenOn && counted_ >= fail_nth_);
    if (fail) ++failures_;
    return fail;
  }

  std::string data_;
  FailMode mode_ = FailMode::kNever;
  Op fail_op_ = Op::kAny;
  std::uint64_t counted_ = 0;
  std::uint64_t fail_nth_ = 0;
  int code_ = EIO;
  std::size_t read_limit_ = 0;
  std::uint64_t ops_ = 0, reads_ = 0, writes_ = 0, syncs_ = 0, touches_ = 0;
  std::uint64_t bytes_written_ = 0, failures_ = 0;
  bool closed_ = false;
  bool fixed_size_ = false;
};

// Standard output in memory: keeps every byte, counts the writes.
class StringSink final : public dbfile::OutputSink {
 public:
  dbfile::Status write(const char* buf, std::size_t n) override {
    text.append(buf, n);
    ++writes;
    return {};
  }
  std::string text;
  int writes = 0;
};

}  // namespace testing_support
