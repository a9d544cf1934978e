// In-memory files for tests: a file system that fails its Nth operation
// on demand, once or from then on, can deliver reads in short pieces, and
// logs what it was asked to store, so that the states a power cut could
// leave can be built from the log (tests/crash_states.h).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/buffered_writer.h"
#include "os/file.h"

namespace testing_support {

// True when a file's offset or size can index the memory that holds it:
// a size_t counts only to 4 GiB in a 32-bit build.
inline bool fits_in_memory(std::uint64_t v) {
  return v <= std::numeric_limits<std::size_t>::max();
}

// The offset or size as an index into memory, for one known to fit (a
// file held in memory already reaches it). A test that gets one past
// what memory holds is wrong, and stops rather than index short.
inline std::size_t in_memory(std::uint64_t v) {
  if (!fits_in_memory(v)) {
    throw std::length_error("a file offset past what memory holds");
  }
  return static_cast<std::size_t>(v);
}

enum class FailMode { kNever, kOnce, kFromThenOn };
enum class Op {
  kAny,
  kRead,
  kWrite,
  kWriteback,
  kSync,
  kTouch,
  kClose,
  kOpen,
  kRemove,
  kSyncDir,
  kRename,
  kList,
  kLink
};

// Which operation fails; shared by every file of one file system, so
// that "the Nth operation" counts them all.
class FaultPlan {
 public:
  // Makes operation number `nth` of kind `op` (counting from 1; kAny
  // counts every kind) fail with `code`, once or from then on.
  void fail_at(std::uint64_t nth, FailMode mode, Op op = Op::kAny,
               int code = EIO) {
    nth_ = nth;
    mode_ = mode;
    op_ = op;
    code_ = code;
    counted_ = 0;
  }
  // True when this operation is to fail; counts it.
  bool fails(Op op) {
    ++operations_;
    if (op_ != Op::kAny && op_ != op) return false;
    ++counted_;
    const bool fail = (mode_ == FailMode::kOnce && counted_ == nth_) ||
                      (mode_ == FailMode::kFromThenOn && counted_ >= nth_);
    if (fail) {
      ++failures_;
      last_failed_ = op;
    }
    return fail;
  }
  io::Status failure() const { return io::Status::from_errno(code_); }
  // True once an operation failed on purpose.
  bool failed() const { return failures_ > 0; }
  std::uint64_t operations() const { return operations_; }
  // The kind of the last operation made to fail.
  Op last_failed() const { return last_failed_; }

 private:
  Op last_failed_ = Op::kAny;
  FailMode mode_ = FailMode::kNever;
  Op op_ = Op::kAny;
  std::uint64_t counted_ = 0, nth_ = 0, operations_ = 0, failures_ = 0;
  int code_ = EIO;
};

// One thing a file system was asked to store, in order.
struct LoggedOp {
  enum Kind { kWrite, kSync, kCreate, kRemove, kSyncDir, kRename } kind;
  std::string path;
  std::uint64_t node = 0;  // which file (a name may be given to another)
  std::uint64_t offset = 0;
  std::string bytes;
  std::string to;  // a rename's new name
};

struct MemNode {
  std::uint64_t id = 0;
  std::string data;
  std::uint64_t links = 1;          // names it has in its file system
  const void* locked_by = nullptr;  // the MemFile that holds its lock
};

// What the files of one file system share. A purge works on two threads,
// so every operation takes the lock: the log is then the order in which
// the operations took effect.
struct MemShared {
  std::mutex mu;
  FaultPlan plan;
  std::vector<LoggedOp> log;
  bool logging = false;
  std::size_t read_limit = 0;  // longest read (0: any)
  bool fixed_size = false;     // writes past the end fail as on a full disk
  // Flushes of this path do nothing: a disk that lies about them.
  std::string ignore_sync_of;
  std::uint64_t next_id = 1;
  // Whether files with no name can be made, as with O_TMPFILE.
  bool unnamed_files = true;
};

class MemFile final : public os::File {
 public:
  // A file of its own, outside any file system.
  explicit MemFile(std::string data = {})
      : shared_(std::make_shared<MemShared>()),
        node_(std::make_shared<MemNode>(MemNode{0, std::move(data), 1})) {}
  MemFile(std::shared_ptr<MemShared> shared, std::shared_ptr<MemNode> node,
          std::string path)
      : shared_(std::move(shared)),
        node_(std::move(node)),
        path_(std::move(path)) {}

  void fail_at(std::uint64_t nth, FailMode mode, Op op = Op::kAny,
               int code = EIO) {
    shared_->plan.fail_at(nth, mode, op, code);
  }
  // Reads deliver at most `n` bytes each (0: no limit).
  void limit_reads(std::size_t n) { shared_->read_limit = n; }
  // Writes that would make the file longer fail with ENOSPC, as on a full
  // disk, and write nothing.
  void forbid_growth() { shared_->fixed_size = true; }

  const std::string& data() const { return node_->data; }
  std::uint64_t operations() const { return shared_->plan.operations(); }
  std::uint64_t reads() const { return reads_; }
  // The byte after the last one any read delivered.
  std::uint64_t read_end() const { return read_end_; }
  // Where the first read began.
  std::uint64_t first_read() const { return first_read_; }
  std::uint64_t writes() const { return writes_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  std::uint64_t syncs() const { return syncs_; }
  std::uint64_t touches() const { return touches_; }
  bool closed() const { return closed_; }
  bool failed() const { return shared_->plan.failed(); }

  io::Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                     std::size_t* got) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    *got = 0;
    if (reads_++ == 0) first_read_ = offset;
    if (shared_->plan.fails(Op::kRead)) return shared_->plan.failure();
    const std::string& d = node_->data;
    if (offset >= d.size()) return {};
    const std::size_t at = in_memory(offset);  // below the size
    std::size_t k = std::min(n, d.size() - at);
    if (shared_->read_limit != 0) k = std::min(k, shared_->read_limit);
    std::memcpy(buf, d.data() + at, k);
    *got = k;
    read_end_ = std::max(read_end_, offset + k);
    return {};
  }

  io::Status write_at(std::uint64_t offset, const char* buf,
                      std::size_t n) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    ++writes_;
    if (shared_->plan.fails(Op::kWrite)) return shared_->plan.failure();
    std::string& d = node_->data;
    if (shared_->fixed_size && offset + n > d.size()) {
      return io::Status::from_errno(ENOSPC);
    }
    // A file larger than memory can hold, as a file system refuses one
    // larger than it takes.
    if (offset > d.max_size() || n > d.max_size() - offset) {
      return io::Status::from_errno(EFBIG);
    }
    const std::size_t at = in_memory(offset);
    if (at + n > d.size()) d.resize(at + n, '\0');
    std::memcpy(d.data() + at, buf, n);
    bytes_written_ += n;
    log({LoggedOp::kWrite, path_, node_->id, offset, std::string(buf, n), {}});
    return {};
  }

  // Stores nothing: only a flush does.
  io::Status start_writeback(std::uint64_t /*offset*/,
                             std::uint64_t /*n*/) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kWriteback)) return shared_->plan.failure();
    return {};
  }

  io::Status sync() override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    ++syncs_;
    if (shared_->plan.fails(Op::kSync)) return shared_->plan.failure();
    if (path_.empty() || path_ != shared_->ignore_sync_of) {
      log({LoggedOp::kSync, path_, node_->id, 0, {}, {}});
    }
    return {};
  }

  io::Status touch() override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    ++touches_;
    if (shared_->plan.fails(Op::kTouch)) return shared_->plan.failure();
    return {};
  }

  ~MemFile() override { release(); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  // Granted at once, whoever holds it (no test waits): only try_lock()
  // is refused a lock another file holds.
  io::Status lock(os::LockKind /*kind*/,
                  const std::function<void()>& /*on_wait*/) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (node_->locked_by == nullptr) node_->locked_by = this;
    return {};
  }

  io::Status try_lock(os::LockKind /*kind*/, bool* granted) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    *granted = node_->locked_by == nullptr || node_->locked_by == this;
    if (*granted) node_->locked_by = this;
    return {};
  }

  const std::shared_ptr<MemNode>& node() const { return node_; }

  io::Status facts(os::FileFacts* facts) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    // The node's id is its identity, as an inode number is.
    *facts = {node_->data.size(), node_->links, 1, node_->id};
    return {};
  }

  io::Status close() override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    closed_ = true;
    if (node_->locked_by == this) node_->locked_by = nullptr;
    if (shared_->plan.fails(Op::kClose)) return shared_->plan.failure();
    return {};
  }

 private:
  void log(LoggedOp op) {
    if (shared_->logging) shared_->log.push_back(op);
  }
  void release() {
    if (!node_) return;
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (node_->locked_by == this) node_->locked_by = nullptr;
  }

  std::shared_ptr<MemShared> shared_;
  std::shared_ptr<MemNode> node_;
  std::string path_;
  std::uint64_t reads_ = 0, writes_ = 0, syncs_ = 0, touches_ = 0;
  std::uint64_t read_end_ = 0, first_read_ = 0;
  std::uint64_t bytes_written_ = 0;
  bool closed_ = false;
};

class MemFs final : public os::FileSystem {
 public:
  MemFs() : shared_(std::make_shared<MemShared>()) {}

  // Puts a file there as if it had always been stored; `id` keeps the
  // identity of a file rebuilt from a log.
  void put(const std::string& path, std::string data, std::uint64_t id = 0) {
    if (id == 0) id = shared_->next_id;
    shared_->next_id = std::max(shared_->next_id, id + 1);
    names_[path] = std::make_shared<MemNode>(MemNode{id, std::move(data), 1});
  }
  bool exists(const std::string& path) const { return names_.count(path) > 0; }
  // Gives the file named `from` a second name, as a hard link does.
  void link(const std::string& from, const std::string& to) {
    auto node = names_.at(from);
    ++node->links;
    names_[to] = std::move(node);
  }
  // Takes a name away, as unlink does, outside the fault plan.
  void unlink(const std::string& path) {
    --names_.at(path)->links;
    names_.erase(path);
  }
  std::string data(const std::string& path) const {
    const auto it = names_.find(path);
    return it == names_.end() ? std::string() : it->second->data;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, node] : names_) out.push_back(name);
    return out;
  }
  // Opens `path` for the test itself, outside the fault plan.
  std::unique_ptr<MemFile> file(const std::string& path) {
    return std::make_unique<MemFile>(shared_, names_.at(path), path);
  }

  // Makes `op`, logged by another file system, here and logs it: what a
  // killed process left in the cache, which the next one sees.
  void replay(const LoggedOp& op) {
    switch (op.kind) {
      case LoggedOp::kCreate:
        // With the bytes it held, if it was flushed before its name.
        names_[op.path] =
            std::make_shared<MemNode>(MemNode{op.node, op.bytes, 1});
        shared_->next_id = std::max(shared_->next_id, op.node + 1);
        break;
      case LoggedOp::kRemove: names_.erase(op.path); break;
      case LoggedOp::kRename: {
        const auto it = names_.find(op.path);
        if (it == names_.end()) break;
        auto node = it->second;
        names_.erase(it);
        names_[op.to] = std::move(node);
        break;
      }
      case LoggedOp::kWrite:
        for (const auto& [name, node] : names_) {
          if (node->id != op.node) continue;
          // Held in memory once already, when it was written.
          const std::size_t at = in_memory(op.offset);
          if (node->data.size() < at + op.bytes.size()) {
            node->data.resize(at + op.bytes.size(), '\0');
          }
          node->data.replace(at, op.bytes.size(), op.bytes);
        }
        break;
      default: break;
    }
    if (shared_->logging) shared_->log.push_back(op);
  }

  FaultPlan& plan() { return shared_->plan; }
  MemShared& shared() { return *shared_; }
  // Starts logging what is to be stored, from the files as they are now.
  void start_log() {
    shared_->log.clear();
    shared_->logging = true;
    start_.clear();
    for (const auto& [name, node] : names_) {
      start_[name] = {node->id, node->data};
    }
  }
  const std::vector<LoggedOp>& log() const { return shared_->log; }
  // The files when the log began, by name.
  const std::map<std::string, MemNode>& start() const { return start_; }

  io::Status open(const std::string& path, os::OpenMode mode,
                  std::unique_ptr<os::File>* file) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kOpen)) return shared_->plan.failure();
    auto it = names_.find(path);
    if (mode == os::OpenMode::kCreate) {
      if (it != names_.end()) return io::Status::from_errno(EEXIST);
      auto node = std::make_shared<MemNode>(MemNode{shared_->next_id++, {}, 1});
      names_[path] = node;
      if (shared_->logging) {
        shared_->log.push_back({LoggedOp::kCreate, path, node->id, 0, {}, {}});
      }
      *file = std::make_unique<MemFile>(shared_, node, path);
      return {};
    }
    if (it == names_.end()) return io::Status::from_errno(ENOENT);
    *file = std::make_unique<MemFile>(shared_, it->second, path);
    return {};
  }

  io::Status remove(const std::string& path) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kRemove)) return shared_->plan.failure();
    auto it = names_.find(path);
    if (it == names_.end()) return io::Status::from_errno(ENOENT);
    if (shared_->logging) {
      shared_->log.push_back(
          {LoggedOp::kRemove, path, it->second->id, 0, {}, {}});
    }
    --it->second->links;
    names_.erase(it);
    return {};
  }

  io::Status rename(const std::string& from, const std::string& to) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kRename)) return shared_->plan.failure();
    auto it = names_.find(from);
    if (it == names_.end()) return io::Status::from_errno(ENOENT);
    if (shared_->logging) {
      const LoggedOp op{LoggedOp::kRename, from, it->second->id, 0, {}, to};
      shared_->log.push_back(op);
    }
    auto node = it->second;
    names_.erase(it);
    const auto there = names_.find(to);
    if (there != names_.end()) --there->second->links;
    names_[to] = std::move(node);
    return {};
  }

  io::Status list_directory(const std::string& dir,
                            std::vector<std::string>* names) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kList)) return shared_->plan.failure();
    names->clear();
    // Names are paths here: those of `dir`, by their last part.
    const std::string prefix =
        dir.empty() || dir == "." ? std::string() : dir + "/";
    for (const auto& [name, node] : names_) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = name.substr(prefix.size());
      if (!rest.empty() && rest.find('/') == std::string::npos) {
        names->push_back(rest);
      }
    }
    return {};
  }

  // A file with no name: nothing of it is stored until it is linked,
  // and the link is logged as the name's creation, so that the crash
  // states find the file whole under it with what was flushed before.
  io::Status create_unnamed(const std::string& /*dir*/,
                            std::unique_ptr<os::File>* file) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (!shared_->unnamed_files) return io::Status::from_errno(EOPNOTSUPP);
    if (shared_->plan.fails(Op::kOpen)) return shared_->plan.failure();
    auto node = std::make_shared<MemNode>(MemNode{shared_->next_id++, {}, 0});
    *file = std::make_unique<MemFile>(shared_, node, std::string());
    return {};
  }

  io::Status link_unnamed(os::File& file, const std::string& path) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kLink)) return shared_->plan.failure();
    if (names_.count(path) > 0) return io::Status::from_errno(EEXIST);
    const auto& node = dynamic_cast<MemFile&>(file).node();
    ++node->links;
    names_[path] = node;
    if (shared_->logging) {
      shared_->log.push_back({LoggedOp::kCreate, path, node->id, 0, {}, {}});
    }
    return {};
  }

  io::Status sync_directory_of(const std::string& path) override {
    const std::lock_guard<std::mutex> held(shared_->mu);
    if (shared_->plan.fails(Op::kSyncDir)) return shared_->plan.failure();
    if (shared_->logging) {
      shared_->log.push_back({LoggedOp::kSyncDir, path, 0, 0, {}, {}});
    }
    return {};
  }

 private:
  std::shared_ptr<MemShared> shared_;
  std::map<std::string, std::shared_ptr<MemNode>> names_;
  std::map<std::string, MemNode> start_;
};

// Standard output in memory: keeps every byte, counts the writes.
class StringSink final : public io::Sink {
 public:
  io::Status write(const char* buf, std::size_t n) override {
    text.append(buf, n);
    ++writes;
    return {};
  }
  std::string text;
  int writes = 0;
};

}  // namespace testing_support
