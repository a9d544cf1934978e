#include "purge/purge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "journal/name.h"
#include "dbfile/layout.h"
#include "dbfile/path.h"
#include "journal/repeat_scan.h"
#include "purge/backup.h"
#include "journal/journal.h"
#include "journal/lookup.h"

namespace purge {

using dbfile::File;
using journal::Binding;
using journal::FoundJournal;
using journal::Journal;
using journal::Position;
using dbfile::Record;
using dbfile::RecordReader;
using io::BufferedWriter;
using io::Status;

namespace {

constexpr const char* kBackupOnJournal =
    "the backup would lie at the journal's place; choose another suffix";
constexpr const char* kLinked =
    "has more than one name (hard links); a purge would change them all";

// The records, each read once; the one a batch has no room for waits in
// `rec_` for the next batch.
class Batches {
 public:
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

  // Where a batch in place of at most `room` kept bytes from `at` ends,
  // as take() will end it, and the final span's sum `*span` once its
  // records are written; `*last` says no record follows it. Reads the
  // records ahead with a reader of its own: the batch is committed before
  // it writes them.
  Status plan(const Position& at, std::uint64_t room, File& file,
              std::size_t block, Position* after, dbfile::Checksum* span,
              bool* last) const {
    RecordReader ahead(file, at.read, block);
    journal::SumSink summed(null_, span);
    BufferedWriter out(summed, block);
    Record rec;
    *after = at;
    bool more = ahead.read(&rec);
    while (more) {
      if (rec.deleted()) {
        ++after->dropped;
      } else {
        const std::uint64_t n = rec.end - rec.begin;
        if (after->write - at.write + n > room) break;
        Status st = dbfile::move_range(ahead, rec.begin, rec.end, out);
        if (!st.ok()) return st;
        after->write += n;
      }
      ++after->records;
      after->read = rec.end;
      more = ahead.read(&rec);
    }
    if (!ahead.status().ok()) return ahead.status();
    *last = !more;
    return out.flush();
  }

  // Moves the kept records, from the next one on, to `out` while their
  // bytes fit in `room`, and steps `*pos` past every record taken; ends
  // early, after one record at least, once the span freed behind them
  // reaches `enough_freed`.
  Status take(std::uint64_t room, std::uint64_t enough_freed,
              BufferedWriter& out, Position* pos) {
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
  struct Null final : io::Sink {
    Status write(const char* /*buf*/, std::size_t /*n*/) override {
      return Status();
    }
  };
  mutable Null null_;
  RecordReader reader_;
  Record rec_;
  bool more_ = false;
};

// The purge's loop: batches from where the journal stands to the end of
// the data, then the freed span blanked and the journal removed. The
// journal orders each batch's writes; this says only which kind each is.
Status compact(File& file, Journal& journal, const Tuning& tuning) {
  const std::uint64_t in_place_from =
      std::max<std::uint64_t>(tuning.in_place_from, 1);
  const std::uint64_t batch_size = std::max<std::uint64_t>(tuning.batch, 1);
  Batches batches(file, journal.at(), tuning.block_size);
  Status st;
  while (st.ok() && batches.more()) {
    const Position at = journal.at();
    const std::uint64_t freed = at.read - at.write;
    Position after = at;
    if (freed >= in_place_from && batches.next_kept() <= freed) {
      // Kept bytes that fit in the freed span overwrite nothing still
      // needed: written in place, each byte once, once committed.
      dbfile::Checksum span = journal.span();
      bool last = false;
      Position planned;
      st = batches.plan(at, std::max(std::min(freed, batch_size), batches.next_kept()), file,
                        tuning.block_size, &planned, &span, &last);
      std::unique_ptr<Journal::Batch> batch;
      if (st.ok()) st = journal.begin_in_place(file, planned, span, &batch);
      if (st.ok()) {
        st = batches.take(batch->room(), batch->enough_freed(), batch->out(),
                          &after);
      }
      // The file read twice must give the same batch.
      if (st.ok() && after != planned) st = Status::from_errno(EIO);
      if (st.ok()) st = journal.end_in_place(*batch);
    } else {
      // Any other batch goes through the journal, and ends where batches
      // in place can take over. A record larger than a batch makes a
      // batch of its own.
      const auto batch = journal.begin_journaled(
          std::max(batch_size, batches.next_kept()), in_place_from);
      st = batches.take(batch->room(), batch->enough_freed(), batch->out(),
                        &after);
      if (st.ok()) st = journal.commit(file, *batch, after, !batches.more());
    }
  }
  st.update(batches.status());
  if (!st.ok()) return st;
  // What the last batch did not blank, from its write position to its
  // read position, the end of the data, is free.
  if (journal.at().write < journal.at().read) st = journal.blank(file);
  if (st.ok()) st = file.sync();
  if (st.ok()) st = journal.remove();
  return st;
}

// The refusal of a file that shows the mark, naming dbcheck.
std::string half_purged(const journal::Repeat& r, const std::string& path) {
  return "looks half purged already: " + r.where() + " (" +
         std::to_string(r.run) +
         " records), as a purge whose journal was lost leaves them, and a "
         "purge would keep both copies; nothing was changed; see dbcheck " +
         path +
         ", restore the copy made before that purge, or purge anyway with "
         "--force";
}

Outcome finish(const Position& pos, const Status& st, std::string journal) {
  Outcome out;
  out.records_read = pos.records;
  out.records_dropped = pos.dropped;
  out.status = st;
  out.journal = std::move(journal);
  return out;
}

// Finishes the purge whose journal was found: proves that every byte of
// the file is what it may have left before anything is written, then
// goes on from its last commit.
template <typename Done>
Outcome resume(dbfile::FileSystem& fs, File& file, const std::string& path,
               const FoundJournal& found, const Tuning& tuning,
               const Request& request, const Done& done) {
  if (!request.backup_suffix.empty() && request.on_note) {
    request.on_note("no backup made: the file is half purged");
  }
  Binding binding;
  dbfile::FileFacts facts;
  Status st = journal::binding_of(file, &binding, &facts);
  if (!st.ok()) return done({}, st);
  std::unique_ptr<Journal> journal;
  st = Journal::open(fs, found.path, path, tuning, &journal);
  if (!st.ok()) return done({}, st);
  st = journal->prove(file, binding, path);
  if (!st.ok()) return done(journal->at(), st);
  if (request.on_finishing) request.on_finishing();
  Position resumed;
  st = journal->recover(file, &resumed);
  if (st.ok()) st = compact(file, *journal, tuning);
  return done(journal->at(), st);
}

}  // namespace

Outcome purge_file(dbfile::FileSystem& fs, File& file, const std::string& path,
                   const Tuning& tuning, const Request& request) {
  journal::JournalName name;
  Status st = journal::journal_name_of(fs, path, &name);
  if (!st.ok()) return finish({}, st, {});
  std::string shown = name.shown;
  Outcome backup;
  const auto done = [&shown, &backup](const Position& pos,
                                      const Status& result) {
    Outcome out = finish(pos, result, shown);
    out.backup = backup.backup;
    out.backed_up = backup.backed_up;
    out.reflinked = backup.reflinked;
    return out;
  };
  Binding binding;
  dbfile::FileFacts facts;
  st = journal::binding_of(file, &binding, &facts);
  if (!st.ok()) return done({}, st);
  if (facts.links > 1) return done({}, Status::because(kLinked));

  FoundJournal found;
  st = journal::find_journal(fs, file, name, &found);
  if (!st.ok()) return done({}, st);
  if (!found.path.empty()) {
    shown = found.shown;
    return resume(fs, file, path, found, tuning, request, done);
  }
  if (!found.place_taken_by.empty()) {
    return done({}, Status::because("holds the journal of " +
                                    found.place_taken_by + ", not of " + path +
                                    ": finish that purge first (dbpurge " +
                                    found.place_taken_by +
                                    "); nothing was changed")
                        .blamed_on(io::Culprit::kJournal));
  }

  // Up to the first record flagged deleted, nothing moves: find it, and
  // the mark of a lost journal, before anything is written.
  RecordReader reader(file, dbfile::kHeaderSize, tuning.block_size);
  journal::RepeatScan repeats;
  Record rec;
  std::uint64_t before = 0;
  bool any = false;
  while (reader.read(&rec)) {
    if (!repeats.settled()) repeats.add(rec);
    if (rec.deleted()) {
      any = true;
      break;
    }
    ++before;
  }
  const Position start{any ? rec.begin : 0, any ? rec.begin : 0, before, 0};
  if (!reader.status().ok()) return done(start, reader.status());
  while (!repeats.settled() && reader.read(&rec)) repeats.add(rec);
  if (!reader.status().ok()) return done(start, reader.status());
  repeats.finish();
  const std::optional<journal::Repeat> mark = repeats.found();
  if (mark && mark->signature() && !request.force) {
    if (any) return done(start, Status::because(half_purged(*mark, path)));
  }
  if (!any) {
    // Nothing to remove, so nothing to copy; records written back over
    // themselves would change only this.
    Outcome out = done(start, before > 0 ? file.touch() : Status());
    // An earlier backup, perhaps the one copy from before a purge, stays.
    out.backup_not_needed = !request.backup_suffix.empty();
    if (mark && mark->signature()) out.mark = mark->where();
    return out;
  }
  if (!request.backup_suffix.empty()) {
    // Beside the real path, and never at the journal's place.
    const std::string at = name.real + request.backup_suffix;
    // Named as the journal is: beside the name as given where it lies
    // there.
    backup.backup = name.shown.substr(0, dbfile::base_start(name.shown)) +
                    at.substr(dbfile::base_start(at));
    if (journal::is_journal_place(fs, at, path)) {
      return done(
          {}, Status::because(kBackupOnJournal).blamed_on(io::Culprit::kBackup));
    }
    st = make_backup(fs, file, at, &backup.reflinked);
    if (!st.ok()) return done({}, st);
    backup.backed_up = true;
  }
  std::unique_ptr<Journal> journal;
  st = Journal::create(fs, name.path, file, binding,
                       name.real.substr(dbfile::base_start(name.real)),
                       request.backup_suffix, start, tuning, &journal);
  if (!st.ok()) {
    if (journal) (void)journal->remove();
    return done(start, st);
  }
  st = compact(file, *journal, tuning);
  // A journal that nothing in the file relies on yet is not left behind.
  if (!st.ok() && !journal->file_written()) (void)journal->remove();
  return done(journal->at(), st);
}

}  // namespace purge
