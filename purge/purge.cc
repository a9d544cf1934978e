#include "purge/purge.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "dbfile/checksum.h"
#include "dbfile/journal_name.h"
#include "dbfile/layout.h"
#include "purge/journal.h"

namespace purge {

using dbfile::File;
using dbfile::FileSink;
using dbfile::Record;
using dbfile::RecordReader;
using io::BufferedWriter;
using io::Status;

namespace {

constexpr const char* kUnknownJournal =
    "a journal of another version of dbpurge; nothing was changed";
constexpr const char* kForeignJournal =
    "not a journal of dbpurge; nothing was changed";
constexpr const char* kMismatch =
    " does not hold what the interrupted purge left; nothing was changed";
constexpr const char* kLinked =
    "has more than one name (hard links); a purge would change them all";

// The records of one batch. Each one is read once, and the one a batch
// has no room for waits in `rec` for the next batch.
class Batches {
 public:
  static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

  Batches(File& file, const Position& at, std::size_t block)
      : reader_(file, at.read, block) {
    more_ = reader_.read(&rec_);
  }

  // True while records are left; false at the end of the data or after a
  // read error (status()).
  bool more() const { return more_; }
  const Status& status() const { return reader_.status(); }
  // The kept bytes of the next record, 0 for one flagged deleted.
  std::uint64_t next_kept() const {
    return rec_.deleted() ? 0 : rec_.end - rec_.begin;
  }

  // Moves the kept records, from the next one on, to `out` while their
  // bytes fit in `room`, and steps `*pos` past every record taken; ends
  // early, after one record at least, once the span freed behind them
  // reaches `enough_freed`.
  Status take(std::uint64_t room, BufferedWriter& out, Position* pos,
              std::uint64_t enough_freed = kNoLimit) {
    const std::uint64_t start = pos->write;
    while (more_) {
      if (rec_.deleted()) {
        ++pos->dropped;
      } else {
        const std::uint64_t n = rec_.end - rec_.begin;
        if (pos->write - start + n > room) break;
        Status st = dbfile::move_range(reader_, rec_.begin, rec_.end, out);
        if (!st.ok()) return st;
        pos->write += n;
      }
      ++pos->records;
      pos->read = rec_.end;
      more_ = reader_.read(&rec_);
      if (pos->read - pos->write >= enough_freed) break;
    }
    if (!reader_.status().ok()) return reader_.status();
    return out.flush();
  }

 private:
  RecordReader reader_;
  Record rec_;
  bool more_ = false;
};

// The work that follows a journaled batch's commit: writing the batch in
// place and flushing it. It runs on a second thread while the next batch
// is read and stored in the journal, which touches neither the bytes it
// writes (they lie before the commit's `after.read`) nor the redo data it
// reads (Journal::store_redo() keeps off it). Whatever comes next waits for it
// first: settle().
class Pending {
 public:
  explicit Pending(Overlap overlap) : overlap_(overlap) {}

  void start(std::function<Status()> work) {
    started_ = true;
    if (overlap_ == Overlap::kThread) {
      try {
        // A copy: if no thread can be had, `work` is still whole.
        done_ = std::async(std::launch::async, work);
        return;
      } catch (const std::system_error&) {
        // No thread to be had: the same work, here and now.
      }
    }
    if (overlap_ == Overlap::kDeferred) {
      done_ = std::async(std::launch::deferred, std::move(work));
      return;
    }
    std::promise<Status> now;
    now.set_value(work());
    done_ = now.get_future();
  }

  // The outcome of the work started last, once it is done.
  Status settle() {
    if (!started_) return {};
    started_ = false;
    return done_.get();
  }

 private:
  Overlap overlap_;
  bool started_ = false;
  std::future<Status> done_;
};

class Compaction {
 public:
  // Goes on from `span`, the final span's running sum at the position
  // run() is given.
  Compaction(File& file, Journal& journal, const Tuning& tuning,
             bool file_dirty, const dbfile::Checksum& span)
      : file_(file),
        journal_(journal),
        tuning_(tuning),
        block_(tuning.block_size),
        in_place_from_(std::max<std::uint64_t>(tuning.in_place_from, 1)),
        journaled_batch_(std::max<std::uint64_t>(tuning.journaled_batch, 1)),
        file_dirty_(file_dirty),
        span_(span),
        pending_(tuning.overlap) {}

  // Moves every kept record from `*pos` on, blanks the freed span and
  // removes the journal. `*pos` ends at the last stored commit.
  Status run(Position* pos) {
    committed_ = written_ = *pos;
    span_at_written_ = span_.value();
    Batches batches(file_, written_, block_);
    Status st;
    while (st.ok() && batches.more()) {
      const std::uint64_t freed = written_.read - written_.write;
      st = freed >= in_place_from_ && batches.next_kept() <= freed
               ? in_place(batches)
               : journaled(batches);
    }
    st.update(pending_.settle());
    st.update(batches.status());
    if (st.ok()) st = blank_rest();
    *pos = committed_;
    return st;
  }

  bool file_written() const { return file_written_; }

 private:
  // Kept bytes that fit in the freed span overwrite nothing still needed:
  // written in place, flushed, then the new position committed.
  Status in_place(Batches& batches) {
    Status st = pending_.settle();
    if (!st.ok()) return st;
    const Position before = written_;
    Position after = before;
    FileSink sink(file_, before.write, tuning_.writeback_chunk);
    SumSink summed(sink, &span_);
    BufferedWriter out(summed, block_);
    file_written_ = true;
    st = batches.take(before.read - before.write, out, &after);
    if (st.ok()) st = file_.sync();
    if (!st.ok()) return st;
    file_dirty_ = false;
    return commit(before, after, {});
  }

  // Any other batch stores its kept bytes in the journal first; once that
  // is committed it writes them in place, while the next batch is stored.
  Status journaled(Batches& batches) {
    // A record larger than a batch makes a batch of its own.
    const std::uint64_t room = std::max(journaled_batch_, batches.next_kept());
    const Position before = written_;
    Position after = before;
    Redo redo;
    {
      const auto stored = journal_.store_redo(room, journaled_batch_);
      SumSink summed(*stored, &span_);
      BufferedWriter out(summed, block_);
      // It ends where batches in place, which write each byte once, can
      // take over.
      Status st = batches.take(room, out, &after, in_place_from_);
      if (st.ok()) st = stored->finish(&redo);
      if (!st.ok()) return st;
    }
    // The last batch's writes must be stored before a commit makes them
    // the past.
    Status st = pending_.settle();
    if (st.ok() && file_dirty_) st = file_.sync();
    if (st.ok()) st = commit(before, after, redo);
    if (!st.ok()) return st;
    file_written_ = true;
    // After the last batch, the flush that ends the purge serves.
    const bool flush = batches.more();
    file_dirty_ = !flush;
    pending_.start([this, c = journal_.last(), flush] {
      Status applied = journal_.apply(c, file_);
      if (!applied.ok() || !flush) return applied;
      return file_.sync();
    });
    return {};
  }

  // The last commit says that all from its `after.write` to the end is
  // free: blanked, flushed, and the journal removed.
  Status blank_rest() {
    file_written_ = true;
    FileSink sink(file_, written_.write, tuning_.writeback_chunk);
    BufferedWriter out(sink, block_);
    out.fill(dbfile::kSpace, written_.read - written_.write);
    Status st = out.flush();
    if (st.ok()) st = file_.sync();
    if (st.ok()) st = journal_.remove();
    return st;
  }

  Status commit(const Position& before, const Position& after,
                const Redo& redo) {
    const std::uint64_t span_after = span_.value();
    Status st =
        journal_.commit(before, after, redo, span_at_written_, span_after);
    if (!st.ok()) return st;
    written_ = committed_ = after;
    span_at_written_ = span_after;
    return {};
  }

  File& file_;
  Journal& journal_;
  const Tuning& tuning_;
  std::size_t block_;
  std::uint64_t in_place_from_;
  std::uint64_t journaled_batch_;
  bool file_dirty_;
  bool file_written_ = false;
  Position written_;    // where the batches written so far end
  Position committed_;  // the last commit stored
  // The final span's running sum, up to where the batches taken so far
  // end; and its value at `written_`.
  dbfile::Checksum span_;
  std::uint64_t span_at_written_ = 0;
  // Last, so that it is waited for before the rest goes.
  Pending pending_;
};

Outcome finish(const Position& pos, const Status& st, std::string journal) {
  Outcome out;
  out.records_read = pos.records;
  out.records_dropped = pos.dropped;
  out.status = st;
  out.journal = std::move(journal);
  return out;
}

}  // namespace

Outcome purge_file(dbfile::FileSystem& fs, File& file, const std::string& path,
                   const Tuning& tuning,
                   const std::function<void()>& on_finishing) {
  dbfile::JournalName name;
  Status st = dbfile::journal_name_of(fs, path, &name);
  if (!st.ok()) return finish({}, st, {});
  const auto done = [&name](const Position& pos, const Status& result) {
    return finish(pos, result, name.shown);
  };
  Binding binding;
  std::uint64_t links = 1;
  st = binding_of(file, &binding, &links);
  if (!st.ok()) return done({}, st);
  if (links > 1) return done({}, Status::because(kLinked));

  const Journal::Io io{tuning.block_size, tuning.writeback_chunk};
  std::unique_ptr<Journal> journal;
  Journal::Found found = Journal::Found::kTorn;
  st = Journal::open(fs, name.path, io, &journal, &found);
  if (!st.ok() && st.code() != ENOENT) return done({}, st);
  const bool fresh = !journal || found != Journal::Found::kCommit;
  std::optional<Position> resume;
  bool file_dirty = false;
  dbfile::Checksum span;
  if (journal && (found == Journal::Found::kUnknown ||
                  found == Journal::Found::kForeign)) {
    return done(
        {}, Status::because(found == Journal::Found::kUnknown ? kUnknownJournal
                                                              : kForeignJournal)
                .blamed_on(io::Culprit::kJournal));
  }
  if (journal && found == Journal::Found::kTorn) {
    // Torn before its first commit was stored: nothing had begun.
    st = journal->remove();
    journal.reset();
    if (!st.ok()) return done({}, st);
  }
  if (journal) {
    // Nothing is written unless the file holds what the purge left.
    bool holds = false;
    st = journal->holds_what_it_left(file, binding, &span, &holds);
    if (!st.ok()) return done({}, st);
    if (!holds) {
      return done(
          {},
          Status::because(path + kMismatch).blamed_on(io::Culprit::kJournal));
    }
    if (on_finishing) on_finishing();
    bool intact = false;
    st = journal->redo_intact(&intact);
    if (!st.ok()) return done({}, st);
    const Commit& last = journal->last();
    if (intact && last.redo.length > 0) {
      st = journal->apply(last, file, &span);
      if (!st.ok()) return done(last.before, st);
      file_dirty = true;
    }
    resume = intact ? last.after : last.before;
  }

  if (!resume) {
    // Up to the first record flagged deleted, nothing moves: find it
    // before anything is written.
    RecordReader reader(file, dbfile::kHeaderSize, tuning.block_size);
    Record rec;
    std::uint64_t before = 0;
    bool any = false;
    while (reader.read(&rec)) {
      if (rec.deleted()) {
        any = true;
        break;
      }
      ++before;
    }
    if (!reader.status().ok()) return done({0, 0, before, 0}, reader.status());
    if (!any) {
      // Records written back over themselves would change only this.
      return done({0, 0, before, 0}, before > 0 ? file.touch() : Status());
    }
    resume = Position{rec.begin, rec.begin, before, 0};
    binding.span_start = rec.begin;
    st = Journal::create(fs, name.path, binding, io, &journal);
    if (!st.ok()) {
      if (journal) (void)journal->remove();
      return done(*resume, st);
    }
  }

  Position pos = *resume;
  Compaction compaction(file, *journal, tuning, file_dirty, span);
  st = compaction.run(&pos);
  // A journal that nothing in the file relies on yet is not left behind.
  if (!st.ok() && fresh && !compaction.file_written()) {
    (void)journal->remove();
  }
  return done(pos, st);
}

}  // namespace purge
