// The purge's journal: a file beside the database file that says, after
// any interruption, where the purge stands, holds the bytes a batch needs
// to be redone, and knows its file by what the file holds (its format:
// purge/journal_format.h).
//
// It is bound to the database file's size and header block, which no
// purge changes, and each commit to a checksum of the span the purge has
// made final, summed as those bytes were written. Before it is acted on,
// that span is read back and compared: a file that does not hold what the
// purge left (a restored backup, an edit) is refused with nothing
// written, while the file and its journal copied elsewhere, or seen
// under another device number, are finished exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbfile/checksum.h"
#include "dbfile/file.h"
#include "dbfile/file_sink.h"
#include "io/buffered_writer.h"
#include "io/status.h"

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
  // The final span's checksum up to `before.write` and `after.write`.
  std::uint64_t span_before = 0;
  std::uint64_t span_after = 0;
};

// What a journal is bound to: what the database file holds.
struct Binding {
  std::uint64_t size = 0;
  std::uint64_t header_sum = 0;
  std::uint64_t span_start = 0;  // where the first record moved to
};

// Reads the file's size and header checksum into `*binding`; its links
// into `*links`.
io::Status binding_of(dbfile::File& file, Binding* binding,
                      std::uint64_t* links);

// What passes on to `next`, summed into `*sum` as it goes (when there
// is one).
class SumSink final : public io::Sink {
 public:
  SumSink(io::Sink& next, dbfile::Checksum* sum) : next_(next), sum_(sum) {}
  io::Status write(const char* buf, std::size_t n) override {
    if (sum_ != nullptr) sum_->update(std::string_view(buf, n));
    return next_.write(buf, n);
  }

 private:
  io::Sink& next_;
  dbfile::Checksum* sum_;
};

class Journal {
 public:
  // What an existing journal turned out to be.
  enum class Found {
    kTorn,     // no whole header or no whole commit: nothing began
    kUnknown,  // of a version this program does not read
    kForeign,  // not a journal: no header, nor the start of one
    kCommit,   // a commit to go on from: last()
  };

  // How the journal writes: in pieces of `block` bytes, handed to the
  // disk every `writeback_chunk` bytes.
  struct Io {
    std::size_t block = dbfile::kDefaultBlockSize;
    std::uint64_t writeback_chunk = dbfile::FileSink::kWritebackChunk;
  };

  // Makes a new journal at `path` bound to `binding` and writes its
  // header, not yet flushed.
  static io::Status create(dbfile::FileSystem& fs, const std::string& path,
                           const Binding& binding, const Io& io,
                           std::unique_ptr<Journal>* journal);

  // Opens the journal at `path` (ENOENT when there is none), flushes it
  // and its directory, so that nothing is done on the strength of what
  // only the cache holds, and reads it.
  static io::Status open(dbfile::FileSystem& fs, const std::string& path,
                         const Io& io, std::unique_ptr<Journal>* journal,
                         Found* found);

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  // The last whole commit.
  const Commit& last() const { return last_; }

  // Whether `file` holds what the purge left at the last commit: the
  // binding, and the final span up to where the file is final (the
  // commit's `before` when it has redo data, else its `after`), read
  // once. On a match, `*span` is the span's running sum there.
  io::Status holds_what_it_left(dbfile::File& file, const Binding& binding,
                                dbfile::Checksum* span, bool* holds);

  // Whether the redo data of the last commit is stored whole. When it is
  // not, the commit's flush never ended, so the batch never began to be
  // written: the purge stands at its `before`.
  io::Status redo_intact(bool* intact);

  // Stores a batch's kept bytes as redo data, as they are written to it.
  class RedoWriter : public io::Sink {
   public:
    ~RedoWriter() override = default;
    // Stores what waits and says where the redo data lies.
    virtual io::Status finish(Redo* redo) = 0;
  };
  // A writer for the redo data of up to `n` kept bytes; `usual` is how
  // many a batch holds.
  std::unique_ptr<RedoWriter> store_redo(std::uint64_t n, std::uint64_t usual);

  // Writes the redo data of `c` into `file` in place, its bytes summed
  // into `span` when one is given.
  io::Status apply(const Commit& c, dbfile::File& file,
                   dbfile::Checksum* span = nullptr);

  // Writes the next commit into the other slot, then flushes the journal
  // (and, the first time, its directory). Once it returns ok, the commit
  // holds against a power cut.
  io::Status commit(const Position& before, const Position& after,
                    const Redo& redo, std::uint64_t span_before,
                    std::uint64_t span_after);

  // Closes the journal and removes it, then flushes the directory, so
  // that it cannot come back after the purge has said it is done.
  io::Status remove();

 private:
  Journal(dbfile::FileSystem& fs, std::string path,
          std::unique_ptr<dbfile::File> file, const Io& io);
  io::Status read_commits(Found* found);

  dbfile::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<dbfile::File> file_;  // every failure the journal's
  Io io_;
  std::uint64_t nonce_ = 0;
  Binding binding_;
  bool directory_synced_ = false;
  Commit last_;
};

}  // namespace purge
