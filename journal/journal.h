// The purge's journal: a file beside the database file that says, after
// any interruption, where the purge stands, holds the bytes a batch needs
// to be redone, and knows its file by every byte the file held (its
// format, whole: journal/format.h). It owns the purge's protocol: how a
// journal is born, the order in which a batch reaches the disk, and what
// recovery proves before it writes anything.
//
// The invariants, cited by number in the code and the tests:
//
//  1. Nothing is written into the file before the journal is whole at its
//     name (born under a temporary name, flushed, renamed, the directory
//     flushed). Anything at the name that is not a whole journal is damage.
//  2. The file's bytes before the span's start are never written; none of
//     them belongs to a record flagged deleted, and a record ends exactly
//     at the span's start.
//  3. The bytes from the span's start to the last commit's
//     `before.write` are final: the running sum of the commit says so.
//  4. A commit is flushed before the batch it names writes the file, and
//     the file is flushed before the next commit: so the file holds, in
//     the last commit's batch range [before.write, after.write), in each
//     piece of 512 bytes, its original bytes or its new ones, and nothing
//     of ours past it. The file is written in pieces that end on a 512-byte
//     boundary but at the batch's two ends, so no other cut exists.
//  5. A batch's new bytes are known without the file's range it writes:
//     through the journal, its redo data, flushed with its commit (redo data
//     not whole then means the batch never began); in
//     place, the kept records from `before.read` to `after.read`, which
//     lie past `after.write`; the blanking, spaces.
//  6. Every byte from the last commit's `after.write` to the end of the
//     file is original: the source table (a sum a block) and the commit's
//     edges (the pieces of the blocks its write positions cut) vouch for
//     each piece.
//  7. Two whole commits, one sequence apart, of the header's nonce, the
//     later beginning where the earlier ends: each write of a commit is one
//     512-byte piece over the commit before the last, so it leaves the
//     slot old or new.
//  8. Recovery writes nothing until 2 to 6 are proven of every byte of the
//     file; a file for which any fails is refused, with nothing changed.
//
// The states (Journal::State), one at a time, asserted at each step:
// kBirth (whole in its temporary, nothing at its name yet) takes its first
// commit and becomes kBorn (whole at its name, the file untouched); kBorn
// and kProven (found, every byte accounted for) lead to kClean (nothing of
// ours in the file unflushed) and kDirty (written since the last flush of
// the file), which alternate until kRemoved. kRead is a journal only looked
// at, and never written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/buffered_writer.h"
#include "io/progress.h"
#include "io/status.h"
#include "journal/checksum.h"
#include "journal/format.h"
#include "os/file.h"
#include "os/file_sink.h"
#include "os/whole_file.h"

namespace journal {

// How the purge and its journal read and write: the one set of settings.
struct Tuning {
  std::size_t block_size = os::kDefaultBlockSize;
  // Below this much freed span, a batch goes through the journal: a batch
  // in place holds no more than the span freed, and many small ones would
  // cost a pair of flushes each (4 MiB measured some 10% faster than 1 on
  // a purge of every tenth record of 1,000,000).
  std::uint64_t in_place_from = std::uint64_t{4} << 20;
  // How many kept bytes a batch holds at most (a record larger makes a
  // batch of its own): each costs two flushes, so fewer, larger ones; and
  // how far a batch in place may write before it is committed, which
  // recovery proves piece by piece.
  std::uint64_t batch = std::uint64_t{16} << 20;
  // How much is written before it is handed to the disk: large requests
  // cost the disk less than many small ones.
  std::uint64_t writeback_chunk = os::FileSink::kWritebackChunk;
};

// What a journal is bound to: what the database file holds.
struct Binding {
  std::uint64_t size = 0;
  std::uint64_t header_sum = 0;
  // Not bound by: which file it is (os::FileFacts).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Reads the file's size and header checksum into `*binding`; its facts
// (links, identity) into `*facts`.
io::Status binding_of(os::File& file, Binding* binding, os::FileFacts* facts);

// What passes on to `next`, summed into `*sum` as it goes (when there
// is one).
class SumSink final : public io::Sink {
 public:
  SumSink(io::Sink& next, Checksum* sum) : next_(next), sum_(sum) {}
  io::Status write(const char* buf, std::size_t n) override {
    if (sum_ != nullptr) sum_->update(std::string_view(buf, n));
    return next_.write(buf, n);
  }

 private:
  io::Sink& next_;
  Checksum* sum_;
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
inline constexpr const char* kNameTooLong =
    "the file's name is too long to be kept in its journal; rename it to "
    "purge it";
}  // namespace refusal

// The source table taken as the purge's first pass reads the file: the
// sum of every 512-byte block from the one that holds the first deleted
// record to the end of the file, handed to the journal being born. One
// read of the file gives the first deleted record, the mark and the table;
// only the few bytes read ahead of that record before it was found are
// read again.
class TableTaker {
 public:
  // The file's bytes from `offset`, as the first pass reads them. A piece
  // that leaves a gap leaves the table to be taken apart (ok() false).
  void feed(std::uint64_t offset, std::string_view bytes);
  // From the block that holds `span_start` on, the sums go to `out`; what
  // was fed of them already is read again from `file`.
  io::Status begin(std::uint64_t span_start, os::File& file, std::size_t block,
                   io::BufferedWriter* out);
  // The file has ended at `size`: its last block, cut short, is summed.
  void finish(std::uint64_t size);
  // How far the file was fed.
  std::uint64_t fed() const { return seen_to_; }
  // Whether every block from the span's start to the file's end went out.
  bool ok() const { return ok_ && out_ != nullptr && finished_; }
  // The XXH3 of the table's bytes.
  std::uint64_t sum() const { return sum_.value(); }

 private:
  void absorb(std::string_view bytes);
  void put(std::uint64_t block_sum);
  void send_words();
  std::uint64_t seen_to_ = 0;
  bool seen_any_ = false;
  std::uint64_t at_ = 0;  // where block_ begins
  std::string block_;     // the block being summed
  io::BufferedWriter* out_ = nullptr;
  // The words not yet sent: 4 KiB of the table at a time.
  static constexpr std::size_t kWordsAtOnce = 512;
  std::array<char, kWordsAtOnce * format::kWord> words_{};
  std::size_t words_used_ = 0;
  std::uint64_t next_ = 0;  // the next block's number
  Checksum sum_;
  bool ok_ = true;
  bool finished_ = false;
};

// A file whose reads are handed to a TableTaker as well.
class TeeFile final : public os::File {
 public:
  TeeFile(os::File& file, TableTaker& taker) : file_(file), taker_(taker) {}
  io::Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                     std::size_t* got) override {
    io::Status st = file_.read_at(offset, buf, n, got);
    if (st.ok()) taker_.feed(offset, std::string_view(buf, *got));
    return st;
  }
  io::Status write_at(std::uint64_t offset, const char* buf,
                      std::size_t n) override {
    return file_.write_at(offset, buf, n);
  }
  io::Status sync() override { return file_.sync(); }
  io::Status touch() override { return file_.touch(); }
  io::Status lock(os::LockKind kind,
                  const std::function<void()>& on_wait) override {
    return file_.lock(kind, on_wait);
  }
  io::Status facts(os::FileFacts* facts) override { return file_.facts(facts); }
  io::Status close() override { return file_.close(); }

 private:
  os::File& file_;
  TableTaker& taker_;
};

class Journal {
 public:
  enum class State {
    kRead,
    kFound,
    kProven,
    kBirth,
    kBorn,
    kClean,
    kDirty,
    kRemoved
  };

  // Gives birth to the journal of `file` at `path`, whole (invariant 1):
  // `file_name` is the last part of the file's real path, `start` where
  // the purge begins (the first record deleted), `backup_suffix` what
  // --backup added to the name for its copy (empty: none). Reads the file
  // from the block that holds `start` on for the table. Leftover
  // temporaries of an earlier birth are removed first.
  // `birth` is the temporary begin_birth() made; `table`, where it took
  // the whole table into it, spares the read. The journal stays in its
  // temporary (kBirth) until its first commit, which is flushed with it as
  // it is put at its name; remove() before that leaves nothing.
  static io::Status create(os::FileSystem& fs, const std::string& path,
                           os::File& file, const Binding& binding,
                           const std::string& file_name,
                           const std::string& backup_suffix,
                           const Position& start, const Tuning& tuning,
                           std::unique_ptr<os::WholeFile> birth,
                           const TableTaker* table,
                           std::unique_ptr<Journal>* journal);
  // Removes the leftovers of an earlier birth at `path`, and makes the
  // temporary the journal is born in.
  static io::Status begin_birth(os::FileSystem& fs, const std::string& path,
                                std::unique_ptr<os::WholeFile>* birth);
  // Where the table's sums go in the temporary.
  static std::uint64_t table_at() { return format::kTableAt; }

  // Opens and reads the journal at `path` (ENOENT when there is none),
  // after flushing it, so that nothing is done on the strength of what
  // only the cache holds. A journal that is not whole fails with
  // refusal::damaged(`file`), one of another version with
  // refusal::kOtherVersion, both the journal's failures. With
  // `read_only`, it is only read (not flushed), and cannot be written.
  static io::Status open(os::FileSystem& fs, const std::string& path,
                         const std::string& file, const Tuning& tuning,
                         std::unique_ptr<Journal>* journal,
                         bool read_only = false);

  // The header at `path`, if it is whole and of this version.
  static bool read_header(os::FileSystem& fs, const std::string& path,
                          Header* header);

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();

  const Header& header() const { return header_; }
  // The last commit.
  const Commit& last() const { return last_; }
  const std::string& path() const { return path_; }
  State state() const { return state_; }
  // Once proven: whether the file is as it was before the purge began,
  // every byte from the span's start on original (recovery then begins
  // the purge again, from its start).
  bool untouched() const { return untouched_; }

  // Proves, reading the file once and writing nothing, that every byte
  // of `file` is what the interrupted purge may have left (invariants 2
  // to 6); ok, or the refusal (naming the file as `name`) or failure
  // that says why not. A read-only journal is proven as well. `progress`
  // is told the bytes of the file read.
  io::Status prove(os::File& file, const Binding& binding,
                   const std::string& name,
                   io::Progress& progress = io::Progress::none());

  // Once proven: finishes the last batch from its redo data where the
  // file may not hold it, and says where the purge goes on.
  io::Status recover(os::File& file, Position* resume);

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
  // A batch stored in the journal first, of up to `room` kept bytes,
  // ending once `enough_freed` bytes are freed.
  std::unique_ptr<Batch> begin_journaled(std::uint64_t room,
                                         std::uint64_t enough_freed);
  // Ends `batch` at `after`: its redo data flushed, the file flushed, the
  // commit flushed, then the bytes written in place (invariants 4 and 5).
  // With `last` (no record follows) the batch also blanks the freed span.
  // Once it returns ok the purge stands at `after` against a power cut.
  io::Status commit(os::File& file, Batch& batch, const Position& after,
                    bool last);
  // Commits, before any of it is written, a batch in place that moves the
  // kept records up to `after`, into the span already freed; `span` is
  // the final span's sum once they are written. Then out() takes them.
  io::Status begin_in_place(os::File& file, const Position& after,
                            const Checksum& span,
                            std::unique_ptr<Batch>* batch);
  // The batch in place written whole.
  io::Status end_in_place(Batch& batch);
  // Commits the blanking of the freed span after the last batch, and
  // writes it.
  io::Status blank(os::File& file);

  // The final span's running sum, up to the last commit's write position.
  const Checksum& span() const { return span_; }
  // Where the purge began: its first deleted record.
  Position start() const {
    return {header_.span_start, header_.span_start, header_.start_records, 0};
  }
  // Where the purge stands: the last commit's `after`.
  const Position& at() const { return last_.after; }
  // Whether the purge may have written into the file.
  bool file_written() const {
    return state_ != State::kBirth && state_ != State::kBorn &&
           state_ != State::kRead;
  }
  // The purge is done and its file flushed: closes and removes the
  // journal, then flushes the directory, so that it cannot come back
  // after the purge has said it is done.
  io::Status remove();

 private:
  class InPlace;
  class Journaled;
  class Proof;
  Journal(os::FileSystem& fs, std::string path, std::unique_ptr<os::File> file,
          const Tuning& tuning, State state);
  io::Status read_journal(const std::string& file);
  // The copy --backup made, as a refusal names it beside `file`, or empty.
  std::string backup_of(const std::string& file) const;
  // Moves to `next`, from one of the states a step may start in.
  void step(State next, std::initializer_list<State> from);
  io::Status write_commit(const Commit& c);
  // Puts the journal being born, its first commit in it, at its name
  // (invariant 1).
  io::Status be_born();
  // Writes the last commit's batch in place, from its redo data, its
  // sources or as spaces, summed into `span` (when there is one).
  io::Status apply(os::File& file, Checksum* span);
  // Flushes the file if the purge wrote it since, then writes and flushes
  // the commit `c` with its edges: the batch's range still original.
  io::Status put_commit(os::File& file, Commit c);

  os::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<os::File> file_;  // every failure the journal's
  // While kBirth: the temporary it is born in, which file_ borrows.
  std::unique_ptr<os::WholeFile> birth_;
  Tuning tuning_;
  State state_;
  Header header_;
  Commit last_;
  // The final span's running sum, up to where the batches end.
  Checksum span_;
  // With a proof: the last commit's batch is to be written again.
  bool redo_batch_ = false;
  bool untouched_ = false;
  // With a proof: the file is as it was before the purge, which begins
  // again from its start.
  bool restart_ = false;
  // With a proof: the last commit's batch never began (its redo data not
  // whole, its range original), and goes again from its start.
  bool never_began_ = false;
};

// The sums of the original pieces that the cuts `cuts` make of the
// file's blocks from `from` on (format::pieces), read from `file`, whose
// bytes there must still be the original ones.
io::Status edges_of(os::File& file, std::uint64_t from, std::uint64_t size,
                    const std::vector<std::uint64_t>& cuts,
                    std::vector<Edge>* edges);

}  // namespace journal
