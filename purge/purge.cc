#include "purge/purge.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

#include "dbfile/layout.h"
#include "purge/checksum.h"
#include "purge/journal.h"
#include "purge/redo_form.h"

namespace purge {

using dbfile::BufferedWriter;
using dbfile::File;
using dbfile::FileSink;
using dbfile::Record;
using dbfile::RecordReader;
using dbfile::Status;

namespace {

constexpr const char* kForeignJournal =
    "not the journal of this file; nothing was changed";
constexpr const char* kUnknownJournal =
    "a journal of another version of dbpurge; nothing was changed";

// A failure, and whether it is the journal's rather than the file's.
struct Step {
  Status status;
  bool journal = false;
  bool ok() const { return status.ok(); }
};

Step of_file(const Status& st) { return {st, false}; }
Step of_journal(const Status& st) { return {st, true}; }

// What passes on to the journal, summed as it goes.
class ChecksumSink final : public dbfile::Sink {
 public:
  explicit ChecksumSink(Sink& next) : next_(next) {}
  Status write(const char* buf, std::size_t n) override {
    sum_.update(std::string_view(buf, n));
    return next_.write(buf, n);
  }
  std::uint64_t value() const { return sum_.value(); }

 private:
  Sink& next_;
  Checksum sum_;
};

// After `out` failed: the sink's failure if it had one, else the source's.
Step failure_of(const BufferedWriter& out, const FileSink& sink,
                bool sink_is_journal) {
  if (!sink.status().ok()) return {sink.status(), sink_is_journal};
  return {out.status(), !sink_is_journal};
}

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
        const Status st =
            dbfile::move_range(reader_, rec_.begin, rec_.end, out);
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

// Writes a batch's redo data into place: the same for a batch on its way
// and for one an interrupted purge left.
Step apply_redo(Journal& journal, const Commit& c, File& file,
                const Tuning& tuning) {
  FileSink sink(file, c.before.write, tuning.writeback_chunk);
  BufferedWriter out(sink, tuning.block_size);
  if (journal.stores_space_runs()) {
    const Decoded d = decode_space_runs(
        journal.file(), c.redo.offset, c.redo.length,
        c.after.write - c.before.write, out, tuning.block_size);
    if (!d.status.ok() && d.reading) return of_journal(d.status);
  } else {
    out.append_from(journal.file(), c.redo.offset, c.redo.length);
  }
  if (!out.flush().ok()) return failure_of(out, sink, false);
  return {};
}

// The work that follows a journaled batch's commit: writing the batch in
// place and flushing it. It runs on a second thread while the next batch
// is read and stored in the journal, which touches neither the bytes it
// writes (they lie before the commit's `after.read`) nor the redo data it
// reads (place_redo() keeps off it). Whatever comes next waits for it
// first: settle().
class Pending {
 public:
  explicit Pending(Overlap overlap) : overlap_(overlap) {}

  void start(std::function<Step()> work) {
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
    std::promise<Step> now;
    now.set_value(work());
    done_ = now.get_future();
  }

  // The outcome of the work started last, once it is done.
  Step settle() {
    if (!started_) return {};
    started_ = false;
    return done_.get();
  }

 private:
  Overlap overlap_;
  bool started_ = false;
  std::future<Step> done_;
};

class Compaction {
 public:
  Compaction(File& file, Journal& journal, const Tuning& tuning,
             bool file_dirty)
      : file_(file),
        journal_(journal),
        tuning_(tuning),
        block_(tuning.block_size),
        in_place_from_(std::max<std::uint64_t>(tuning.in_place_from, 1)),
        journaled_batch_(std::max<std::uint64_t>(tuning.journaled_batch, 1)),
        file_dirty_(file_dirty),
        pending_(tuning.overlap) {}

  // Moves every kept record from `*pos` on, blanks the freed span and
  // removes the journal. `*pos` ends at the last stored commit.
  Step run(Position* pos) {
    committed_ = written_ = *pos;
    Batches batches(file_, written_, block_);
    Step step;
    while (step.ok() && batches.more()) {
      const std::uint64_t freed = written_.read - written_.write;
      step = freed >= in_place_from_ && batches.next_kept() <= freed
                 ? in_place(batches)
                 : journaled(batches);
    }
    const Step last = pending_.settle();
    if (step.ok()) step = last;
    if (step.ok() && !batches.status().ok()) step = of_file(batches.status());
    if (step.ok()) step = blank_rest();
    *pos = committed_;
    return step;
  }

  bool file_written() const { return file_written_; }

 private:
  // Kept bytes that fit in the freed span overwrite nothing still needed:
  // written in place, flushed, then the new position committed.
  Step in_place(Batches& batches) {
    const Step prior = pending_.settle();
    if (!prior.ok()) return prior;
    const Position before = written_;
    FileSink sink(file_, before.write, tuning_.writeback_chunk);
    BufferedWriter out(sink, block_);
    file_written_ = true;
    Position after = before;
    const Status st = batches.take(before.read - before.write, out, &after);
    if (!st.ok()) return of_file(st);
    const Status synced = file_.sync();
    if (!synced.ok()) return of_file(synced);
    file_dirty_ = false;
    written_ = after;
    return commit(before, after, {});
  }

  // Any other batch stores its kept bytes in the journal first, runs of
  // spaces as their length; once that is committed it writes them in
  // place, while the next batch is stored.
  Step journaled(Batches& batches) {
    // A record larger than a batch makes a batch of its own.
    const std::uint64_t room = std::max(journaled_batch_, batches.next_kept());
    Redo redo{
        journal_.place_redo(stored_bound(room), stored_bound(journaled_batch_)),
        0, 0};
    const Position before = written_;
    Position after = before;
    {
      FileSink sink(journal_.file(), redo.offset, tuning_.writeback_chunk);
      ChecksumSink sum(sink);
      BufferedWriter stored(sum, block_);
      SpaceRunEncoder encoder(stored);
      // A journal of the version before goes on in its own form.
      const bool runs = journal_.stores_space_runs();
      BufferedWriter out(runs ? static_cast<dbfile::Sink&>(encoder) : sum,
                         block_);
      // It ends where batches in place, which write each byte once, can
      // take over.
      Status st = batches.take(room, out, &after, in_place_from_);
      if (st.ok() && runs) st = encoder.finish();
      if (st.ok()) st = stored.flush();
      if (!st.ok()) {
        return sink.status().ok() ? of_file(st) : of_journal(sink.status());
      }
      redo.length = sink.written();
      redo.checksum = sum.value();
    }
    // The last batch's writes must be stored before a commit makes them
    // the past.
    const Step prior = pending_.settle();
    if (!prior.ok()) return prior;
    if (file_dirty_) {
      const Status synced = file_.sync();
      if (!synced.ok()) return of_file(synced);
    }
    const Step committed = commit(before, after, redo);
    if (!committed.ok()) return committed;
    written_ = after;
    file_written_ = true;
    // After the last batch, the flush that ends the purge serves.
    const bool flush = batches.more();
    file_dirty_ = !flush;
    pending_.start([this, c = journal_.last(), flush] {
      const Step applied = apply_redo(journal_, c, file_, tuning_);
      if (!applied.ok() || !flush) return applied;
      return of_file(file_.sync());
    });
    return {};
  }

  // The last commit says that all from its `after.write` to the end is
  // free: blanked, flushed, and the journal removed.
  Step blank_rest() {
    file_written_ = true;
    FileSink sink(file_, written_.write, tuning_.writeback_chunk);
    BufferedWriter out(sink, block_);
    out.fill(dbfile::kSpace, written_.read - written_.write);
    if (!out.flush().ok()) return failure_of(out, sink, false);
    const Status synced = file_.sync();
    if (!synced.ok()) return of_file(synced);
    return of_journal(journal_.remove());
  }

  Step commit(const Position& before, const Position& after, const Redo& redo) {
    const Status st = journal_.commit(before, after, redo);
    if (!st.ok()) return of_journal(st);
    committed_ = after;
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
  // Last, so that it is waited for before the rest goes.
  Pending pending_;
};

Outcome finish(const Position& pos, const Step& step) {
  Outcome out;
  out.records_read = pos.records;
  out.records_dropped = pos.dropped;
  out.status = step.status;
  out.journal_failed = !step.ok() && step.journal;
  return out;
}

}  // namespace

Outcome purge_file(dbfile::FileSystem& fs, File& file, const std::string& path,
                   const Tuning& tuning,
                   const std::function<void()>& on_finishing) {
  const std::string jpath = dbfile::journal_path(path);
  Owner owner;
  Status st = owner_of(file, &owner);
  if (!st.ok()) return finish({}, of_file(st));

  std::unique_ptr<Journal> journal;
  Journal::Found found = Journal::Found::kTorn;
  st = Journal::open(fs, jpath, owner, &journal, &found);
  if (!st.ok() && st.code() != ENOENT) return finish({}, of_journal(st));
  const bool fresh = !journal || found != Journal::Found::kCommit;
  std::optional<Position> resume;
  bool file_dirty = false;
  if (journal && found == Journal::Found::kForeign) {
    return finish({}, of_journal(Status::because(kForeignJournal)));
  }
  if (journal && found == Journal::Found::kUnknown) {
    return finish({}, of_journal(Status::because(kUnknownJournal)));
  }
  if (journal && found == Journal::Found::kTorn) {
    // Torn before its first commit was stored: nothing had begun.
    st = journal->remove();
    journal.reset();
    if (!st.ok()) return finish({}, of_journal(st));
  }
  if (journal) {
    if (on_finishing) on_finishing();
    bool intact = false;
    st = journal->redo_intact(&intact);
    if (!st.ok()) return finish({}, of_journal(st));
    const Commit& last = journal->last();
    if (intact && last.redo.length > 0) {
      const Step applied = apply_redo(*journal, last, file, tuning);
      if (!applied.ok()) return finish(last.before, applied);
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
    if (!reader.status().ok()) {
      return finish({0, 0, before, 0}, of_file(reader.status()));
    }
    if (!any) {
      // Records written back over themselves would change only this.
      const Status touched = before > 0 ? file.touch() : Status();
      return finish({0, 0, before, 0}, of_file(touched));
    }
    resume = Position{rec.begin, rec.begin, before, 0};
    st = Journal::create(fs, jpath, owner, &journal);
    if (!st.ok()) {
      if (journal) (void)journal->remove();
      return finish(*resume, of_journal(st));
    }
  }

  Position pos = *resume;
  Compaction compaction(file, *journal, tuning, file_dirty);
  const Step step = compaction.run(&pos);
  // A journal that nothing in the file relies on yet is not left behind.
  if (!step.ok() && fresh && !compaction.file_written()) {
    (void)journal->remove();
  }
  return finish(pos, step);
}

}  // namespace purge
