// The purge's journal: a file beside the database file that says, after
// any interruption, where the purge stands, holds the bytes a batch needs
// to be redone, and knows its file by what the file holds (its format,
// whole: journal/format.h). It owns the purge's protocol: how a
// journal is born, the order in which a batch reaches the disk, and what
// recovery proves before it writes anything.
//
// - Birth: the header, commits 0 and 1 at the start and the table of the
//   original bytes' checksums are written under a temporary name, flushed
//   and renamed into place, and the directory flushed, before the file is
//   touched. Anything at the journal's name that is not a whole journal
//   is then damage, and refused.
// - A batch in place (its kept bytes fit in the span already freed): the
//   bytes are written, the file flushed, then the commit written and the
//   journal flushed.
// - A batch through the journal: its redo data is written and the journal
//   flushed; the file is flushed if a batch wrote it since; then the
//   commit is written and the journal flushed; only then are the bytes
//   written in place. A whole commit whose redo data fails its checksum
//   is therefore never a crash's state.
// - Recovery proves, before writing, that the file holds what the purge
//   left (its size, header and final span) and that every byte it will
//   read as a record to move is still the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbfile/checksum.h"
#include "dbfile/file.h"
#include "dbfile/file_sink.h"
#include "io/buffered_writer.h"
#include "io/status.h"
#include "journal/format.h"

namespace journal {

// What a journal is bound to: what the database file holds.
struct Binding {
  std::uint64_t size = 0;
  std::uint64_t header_sum = 0;
};

// Reads the file's size and header checksum into `*binding`; its facts
// (links, identity) into `*facts`.
io::Status binding_of(dbfile::File& file, Binding* binding,
                      dbfile::FileFacts* facts);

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

// The refusals, each with what is known and the one safe next step.
namespace refusal {
// `file` is the database file's name as given; `backup` the copy that
// `dbpurge --backup` made before the purge, where the journal names one.
std::string damaged(const std::string& file, const std::string& backup = {});
std::string mismatch(const std::string& file, const std::string& backup = {});
std::string further_along(const std::string& file,
                          const std::string& backup = {});
inline constexpr const char* kOtherVersion =
    "a journal of another version of dbpurge; finish that purge with the "
    "dbpurge that began it; nothing was changed";
}  // namespace refusal

class Journal {
 public:
  // How the journal and the file are written: in pieces of `block` bytes,
  // handed to the disk every `writeback_chunk` bytes.
  struct Io {
    std::size_t block = dbfile::kDefaultBlockSize;
    std::uint64_t writeback_chunk = dbfile::FileSink::kWritebackChunk;
    // How many kept bytes a batch through the journal usually holds.
    std::uint64_t journaled_batch = std::uint64_t{16} << 20;
  };

  // Gives birth to the journal of `file` at `path`, whole: `file_name` is
  // the last part of the file's real path, `start` where the purge begins
  // (the first record deleted), `backup_suffix` what --backup added to the
  // name for its copy (empty: none). Reads the file from there on for the
  // table. Leftover temporaries of an earlier birth are removed first.
  static io::Status create(dbfile::FileSystem& fs, const std::string& path,
                           dbfile::File& file, const Binding& binding,
                           const std::string& file_name,
                           const std::string& backup_suffix,
                           const Position& start, const Io& io,
                           std::unique_ptr<Journal>* journal);

  // Opens and reads the journal at `path` (ENOENT when there is none),
  // after flushing it, so that nothing is done on the strength of what
  // only the cache holds. A journal that is not whole fails with
  // refusal::damaged(`file`), one of another version with
  // refusal::kOtherVersion, both the journal's failures. With
  // `read_only`, it is only read (not flushed), and cannot be written.
  static io::Status open(dbfile::FileSystem& fs, const std::string& path,
                         const std::string& file, const Io& io,
                         std::unique_ptr<Journal>* journal,
                         bool read_only = false);

  // Whether the journal at `path` has a whole header that binds the file
  // `binding` gives (its size and header checksum): all a look for a
  // journal under another name needs to pass one over. Reads one block.
  static bool binds(dbfile::FileSystem& fs, const std::string& path,
                    const Binding& binding);

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  const Header& header() const { return header_; }
  // The last commit.
  const Commit& last() const { return last_; }
  const std::string& path() const { return path_; }

  // Whether `file` is the one this journal describes: the binding, and
  // the final span as a crash may have left it. Reads the span once.
  io::Status describes(dbfile::File& file, const Binding& binding, bool* match);

  // Whether `file` holds, from the span's start to its end, the original
  // bytes the journal's table was taken of: nothing of the purge written.
  io::Status untouched(dbfile::File& file, bool* original);

  // Proves that `file` holds what the interrupted purge left and that
  // every byte recovery will move is original, finishes the last batch,
  // and says where the purge goes on. Writes nothing unless all is proven;
  // a refusal names the file as `name`.
  // `on_proven` is called once all is proven, before anything is written.
  io::Status recover(dbfile::File& file, const Binding& binding,
                     const std::string& name,
                     const std::function<void()>& on_proven, Position* resume);

  // A batch under way: its kept bytes go to out(), at most room() of them;
  // it may end once enough_freed() is freed behind them.
  class Batch {
   public:
    virtual ~Batch() = default;
    virtual io::BufferedWriter& out() = 0;
    virtual std::uint64_t room() const = 0;
    virtual std::uint64_t enough_freed() const = 0;

   private:
    friend class Journal;
    // Stores what waits. A batch through the journal says where its redo
    // data lies and returns true; one in place leaves `redo` alone.
    virtual io::Status store(Redo* redo, bool* journaled) = 0;
  };
  // A batch written in place, into the span already freed.
  std::unique_ptr<Batch> begin_in_place(dbfile::File& file);
  // A batch stored in the journal first, of up to `room` kept bytes,
  // ending once `enough_freed` bytes are freed.
  std::unique_ptr<Batch> begin_journaled(std::uint64_t room,
                                         std::uint64_t enough_freed);
  // Ends `batch` at `after`, in the order the batch's kind needs (above);
  // once it returns ok the purge stands at `after` against a power cut.
  io::Status commit(dbfile::File& file, Batch& batch, const Position& after);

  // Where the purge stands: the last commit's `after`.
  const Position& at() const { return last_.after; }
  // Whether the purge has written into the file.
  bool file_written() const { return file_written_; }
  // The purge is done and its file flushed: closes and removes the
  // journal, then flushes the directory, so that it cannot come back
  // after the purge has said it is done.
  io::Status remove();

 private:
  class InPlace;
  class Journaled;
  Journal(dbfile::FileSystem& fs, std::string path,
          std::unique_ptr<dbfile::File> file, const Io& io);
  io::Status read_journal(const std::string& file);
  // The copy --backup made, as a refusal names it beside `file`, or empty.
  std::string backup_of(const std::string& file) const;
  io::Status write_commit(const Commit& c);
  // XXH3 of the file's bytes [from, to).
  io::Status sum_of(dbfile::File& file, std::uint64_t from, std::uint64_t to,
                    dbfile::Checksum* sum, bool* whole) const;
  io::Status source_head(dbfile::File& file, std::uint64_t read,
                         std::uint64_t* sum);
  // Sums the file's source chunks from `from`, where one begins, to its
  // end, handing each to `take` with its index until `take` returns false;
  // `*whole` false if the file ends within a chunk.
  io::Status each_chunk(
      dbfile::File& file, std::uint64_t from,
      const std::function<bool(std::size_t, std::uint64_t)>& take,
      bool* whole) const;
  // Whether the file's bytes from `from`, where a source chunk begins,
  // to its end are the original ones.
  io::Status chunks_original(dbfile::File& file, std::uint64_t from,
                             bool* original);
  io::Status sources_original(dbfile::File& file, bool* original);
  // Writes the last commit's redo data in place, summed into `span`.
  io::Status apply(dbfile::File& file, dbfile::Checksum* span);

  dbfile::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<dbfile::File> file_;  // every failure the journal's
  Io io_;
  Header header_;
  std::vector<std::uint64_t> sources_;
  Commit last_;
  // The final span's running sum, up to where the batches end.
  dbfile::Checksum span_;
  // The file was written since its last flush.
  bool file_dirty_ = false;
  bool file_written_ = false;
};

}  // namespace journal
