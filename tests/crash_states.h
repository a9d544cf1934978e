// The states a power cut can leave, built from a file system's log
// (tests/mem_file.h). A file's writes since its last completed flush may
// each be stored, lost, or torn at a 512-byte boundary; the names created
// or removed (or renamed, each rename whole) since the directory was last
// flushed are stored as some prefix of those operations, in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/mem_file.h"

namespace crash {

using testing_support::LoggedOp;
using testing_support::MemNode;

// A disk after the cut: each name, its file's identity and bytes.
using Disk = std::map<std::string, MemNode>;

class States {
 public:
  States(const std::map<std::string, MemNode>& start,
         const std::vector<LoggedOp>& log)
      : start_(start), log_(log) {}

  // Points at which the cut may come: after 0 .. log.size() operations.
  std::size_t points() const { return log_.size() + 1; }

  // After the process is killed (no power cut) with `done` operations
  // made: what the disk holds, and what only the cache does, in order.
  // The next process sees both; a power cut may still take the second.
  struct Killed {
    Disk disk;
    std::vector<LoggedOp> cached;
  };
  Killed killed(std::size_t done) const {
    const Point p = replay(done);
    Killed k;
    // A name whose file was never flushed holds nothing on the disk.
    for (const auto& [name, id] : p.names) {
      const auto stored = p.durable.find(id);
      k.disk[name] = {
          id, stored == p.durable.end() ? std::string() : stored->second};
    }
    std::vector<std::size_t> ops = p.pending;
    ops.insert(ops.end(), p.pending_names.begin(), p.pending_names.end());
    std::sort(ops.begin(), ops.end());
    for (std::size_t i : ops) {
      LoggedOp op = log_[i];
      // A file flushed before its name was stored holds its bytes once
      // the name comes.
      const auto stored = p.durable.find(op.node);
      if (op.kind == LoggedOp::kCreate && stored != p.durable.end()) {
        op.bytes = stored->second;
      }
      k.cached.push_back(op);
    }
    return k;
  }

  // Some of the disks a cut after `done` operations may leave: every
  // pending write stored (as after a kill), none, each one alone left out,
  // alone stored, torn or cut short, each prefix of the pending names, and
  // `random` more.
  std::vector<Disk> at(std::size_t done, std::mt19937_64& rng,
                       int random) const {
    Point p = replay(done);
    const std::size_t w = p.pending.size();
    std::vector<Disk> out;
    auto add = [&](const std::vector<int>& choice, std::size_t names) {
      out.push_back(build(p, choice, names, rng));
    };
    const std::size_t all_names = p.pending_names.size();
    add(std::vector<int>(w, kStored), all_names);
    add(std::vector<int>(w, kLost), 0);
    for (std::size_t i = 0; i < w; ++i) {
      std::vector<int> c(w, kStored);
      c[i] = kLost;
      add(c, all_names);
      c.assign(w, kLost);
      c[i] = kStored;
      add(c, all_names);
      c.assign(w, kStored);
      c[i] = kTorn;
      add(c, all_names);
      // Cut off before its last piece, as a disk that stores in order
      // leaves it, with the rest stored or lost: random tears may never
      // pick that one.
      if (pieces(log_[p.pending[i]]) > 1) {
        c[i] = kCutShort;
        add(c, all_names);
        c.assign(w, kLost);
        c[i] = kCutShort;
        add(c, all_names);
      }
    }
    for (std::size_t m = 0; m < all_names; ++m) {
      add(std::vector<int>(w, kStored), m);
    }
    for (int r = 0; r < random; ++r) {
      std::vector<int> c(w);
      for (int& x : c) {
        const auto roll = rng() % 10;
        x = roll < 5 ? kStored : roll < 8 ? kLost : kTorn;
      }
      add(c, all_names == 0
                 ? 0
                 : static_cast<std::size_t>(rng() % (all_names + 1)));
    }
    return out;
  }

 private:
  enum { kStored, kLost, kTorn, kCutShort };

  // How many 512-byte pieces of the file `op` writes into.
  static std::size_t pieces(const LoggedOp& op) {
    if (op.bytes.empty()) return 0;
    const std::size_t at = testing_support::in_memory(op.offset);
    return (at + op.bytes.size() - 1) / 512 - at / 512 + 1;
  }

  struct Point {
    std::map<std::uint64_t, std::string> durable;  // by node
    std::map<std::string, std::uint64_t> names;    // durable names
    std::vector<std::size_t> pending;              // writes not flushed
    std::vector<std::size_t> pending_names;        // creates and removes
  };

  Point replay(std::size_t done) const {
    Point p;
    for (const auto& [name, node] : start_) {
      p.durable[node.id] = node.data;
      p.names[name] = node.id;
    }
    for (std::size_t i = 0; i < done; ++i) {
      const LoggedOp& op = log_[i];
      switch (op.kind) {
        case LoggedOp::kWrite: p.pending.push_back(i); break;
        case LoggedOp::kSync: {
          std::vector<std::size_t> rest;
          for (std::size_t j : p.pending) {
            if (log_[j].node == op.node) {
              write(p.durable[op.node], log_[j], log_[j].bytes.size(), {});
            } else {
              rest.push_back(j);
            }
          }
          p.pending = rest;
          break;
        }
        case LoggedOp::kCreate:
          // Bytes flushed before the name came (a killed process's), on
          // the disk whatever becomes of the name.
          if (!op.bytes.empty()) p.durable[op.node] = op.bytes;
          p.pending_names.push_back(i);
          break;
        case LoggedOp::kRemove:
        case LoggedOp::kRename: p.pending_names.push_back(i); break;
        case LoggedOp::kSyncDir:
          for (std::size_t j : p.pending_names) name_op(p.names, log_[j]);
          p.pending_names.clear();
          break;
      }
    }
    return p;
  }

  static void name_op(std::map<std::string, std::uint64_t>& names,
                      const LoggedOp& op) {
    if (op.kind == LoggedOp::kCreate) {
      names[op.path] = op.node;
    } else if (op.kind == LoggedOp::kRename) {
      // Atomic: the new name replaces what it named, the old one goes.
      names.erase(op.path);
      names[op.to] = op.node;
    } else {
      names.erase(op.path);
    }
  }

  // Stores `op`, all of it, or only the 512-byte pieces `keep` marks.
  static void write(std::string& data, const LoggedOp& op, std::size_t n,
                    const std::vector<bool>& keep) {
    std::size_t piece = 0;
    for (std::size_t at = 0; at < n; ++piece) {
      const std::size_t off = testing_support::in_memory(op.offset) + at;
      const std::size_t len = std::min<std::size_t>(n - at, 512 - off % 512);
      if (keep.empty() || keep[piece]) {
        if (data.size() < off + len) data.resize(off + len, '\0');
        data.replace(off, len, op.bytes, at, len);
      }
      at += len;
    }
  }

  Disk build(const Point& p, const std::vector<int>& choice, std::size_t names,
             std::mt19937_64& rng) const {
    std::map<std::uint64_t, std::string> data = p.durable;
    for (std::size_t k = 0; k < p.pending.size(); ++k) {
      const LoggedOp& op = log_[p.pending[k]];
      if (choice[k] == kLost) continue;
      std::vector<bool> keep;
      if (choice[k] == kTorn) {
        const std::size_t n = op.bytes.size() / 512 + 2;
        for (std::size_t i = 0; i < n; ++i) keep.push_back(rng() % 2 == 0);
      } else if (choice[k] == kCutShort) {
        keep.assign(pieces(op), true);
        keep.back() = false;
      }
      write(data[op.node], op, op.bytes.size(), keep);
    }
    std::map<std::string, std::uint64_t> named = p.names;
    for (std::size_t m = 0; m < names; ++m) {
      name_op(named, log_[p.pending_names[m]]);
    }
    Disk disk;
    for (const auto& [name, id] : named) disk[name] = {id, data[id]};
    return disk;
  }

  std::map<std::string, MemNode> start_;
  std::vector<LoggedOp> log_;
};

}  // namespace crash
