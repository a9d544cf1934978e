// The purge's journal: a file beside the database file that says, after
// any interruption, where the purge stands and holds the bytes a batch
// needs to be redone.
//
// Layout, every number a little-endian 64-bit word:
//   0     header: magic, version, nonce, the database file's identity
//         (device, inode, size, checksum of its header block), checksum
//   512   commit slot 0, 1024 commit slot 1: written in turn by sequence
//         number, so that a torn commit leaves the one before it whole
//   4096  redo data, where Journal::place_redo() puts it
// A commit records the position before its batch and after it, and the
// place, stored length and checksum of the batch's redo data, if it has
// any. Version 2 stores redo data with runs of spaces as their length
// (purge/redo_form.h); version 1, still read, stored it as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbfile/file.h"
#include "dbfile/status.h"

namespace purge {

// Where a purge stands. The file's bytes before `write` are final; from
// `read` on they are as they were before the purge began, and `read` is
// where a record begins. Between the two lies nothing still needed.
struct Position {
  std::uint64_t read = 0;
  std::uint64_t write = 0;
  std::uint64_t records = 0;  // records read before `read`
  std::uint64_t dropped = 0;  // of those, the ones flagged deleted
  bool operator==(const Position&) const = default;
};

// A batch's kept bytes, stored in the journal at `offset` in `length`
// bytes, to be written to the database file from the commit's
// `before.write` to its `after.write`. Empty for a batch that wrote in
// place.
struct Redo {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
};

struct Commit {
  std::uint64_t sequence = 0;  // 0: none yet
  Position before;
  Position after;
  Redo redo;
};

// What a journal is bound to: the database file, by identity and by its
// header block, which no purge writes.
struct Owner {
  dbfile::FileIdentity identity;
  std::uint64_t header_checksum = 0;
  bool operator==(const Owner&) const = default;
};

// Reads the owner's facts off the database file.
dbfile::Status owner_of(dbfile::File& file, Owner* owner);

class Journal {
 public:
  // What an existing journal turned out to be.
  enum class Found {
    kTorn,     // no whole header or no whole commit: nothing began
    kForeign,  // whole, but bound to another file
    kUnknown,  // whole, but of a version this program does not know
    kCommit,   // a commit to go on from: last()
  };

  // Makes a new journal at `path` for `owner` and writes its header,
  // not yet flushed.
  static dbfile::Status create(dbfile::FileSystem& fs, const std::string& path,
                               const Owner& owner,
                               std::unique_ptr<Journal>* journal);

  // Opens the journal at `path` (ENOENT when there is none), flushes it
  // and its directory, so that nothing is done on the strength of what
  // only the cache holds, and reads it.
  static dbfile::Status open(dbfile::FileSystem& fs, const std::string& path,
                             const Owner& owner,
                             std::unique_ptr<Journal>* journal, Found* found);

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // The last whole commit.
  const Commit& last() const { return last_; }

  // Whether the redo data of the last commit is stored whole. When it is
  // not, the commit's flush never ended, so the batch never began to be
  // written: the purge stands at its `before`.
  dbfile::Status redo_intact(bool* intact);

  // Where redo data of up to `n` bytes may go: anywhere but over that of
  // the last commit, which may still be needed.
  std::uint64_t place_redo(std::uint64_t n, std::uint64_t usual) const;

  // Writes the next commit into the other slot, then flushes the journal
  // (and, the first time, its directory). Once it returns ok, the commit
  // holds against a power cut.
  dbfile::Status commit(const Position& before, const Position& after,
                        const Redo& redo);

  dbfile::File& file() { return *file_; }
  // Whether redo data is stored with runs of spaces as their length.
  bool stores_space_runs() const { return version_ >= 2; }

  // Closes the journal and removes it, then flushes the directory, so
  // that it cannot come back after the purge has said it is done.
  dbfile::Status remove();

 private:
  Journal(dbfile::FileSystem& fs, std::string path,
          std::unique_ptr<dbfile::File> file);
  dbfile::Status read_commits(Found* found);

  dbfile::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<dbfile::File> file_;
  std::uint64_t nonce_ = 0;
  std::uint64_t version_ = 0;
  bool directory_synced_ = false;
  Commit last_;
};

}  // namespace purge
