#include "purge/purge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "journal/name.h"
#include "dbfile/layout.h"
#include "dbfile/path.h"
#include "journal/lost_mark.h"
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
  const std::uint64_t journaled_batch =
      std::max<std::uint64_t>(tuning.journaled_batch, 1);
  Batches batches(file, journal.at(), tuning.block_size);
  Status st;
  while (st.ok() && batches.more()) {
    const Position& at = journal.at();
    const std::uint64_t freed = at.read - at.write;
    // Kept bytes that fit in the freed span overwrite nothing still
    // needed; any other batch goes through the journal, and ends where
    // batches in place, which write each byte once, can take over. A
    // record larger than a batch makes a batch of its own.
    const auto batch = freed >= in_place_from && batches.next_kept() <= freed
                           ? journal.begin_in_place(file)
                           : journal.begin_journaled(
                                 std::max(journaled_batch, batches.next_kept()),
                                 in_place_from);
    Position after = at;
    st = batches.take(batch->room(), batch->enough_freed(), batch->out(),
                      &after);
    if (st.ok()) st = journal.commit(file, *batch, after);
  }
  st.update(batches.status());
  if (!st.ok()) return st;
  // All from the last commit's write position to its read position, the
  // end of the data, is free.
  const Position& end = journal.at();
  dbfile::FileSink sink(file, end.write, tuning.writeback_chunk);
  BufferedWriter out(sink, tuning.block_size);
  out.fill(dbfile::kSpace, end.read - end.write);
  st = out.flush();
  if (st.ok()) st = file.sync();
  if (st.ok()) st = journal.remove();
  return st;
}

// The mark of a purge whose journal was lost, if `file` shows one: the
// last kept records before the first deleted one repeated at once after
// it (journal/lost_mark.h), which a purge afresh would keep twice. Read
// from the header to twice as far as the first deleted record; only when
// the purge is to remove records, so that a purge with nothing to remove
// (the everyday one) costs no more than a read of the file.
std::optional<journal::Mark> lost_journal_mark(File& file, std::size_t block,
                                               Status* st) {
  RecordReader reader(file, dbfile::kHeaderSize, block);
  journal::LostMark mark(file);
  Record rec;
  while (!mark.settled() && reader.read(&rec)) mark.add(rec);
  *st = reader.status();
  Status found = mark.finish();
  if (st->ok()) *st = found;
  return mark.found();
}

// The refusal of a file that shows the mark, naming dbcheck.
std::string half_purged(const journal::Mark& r, const std::string& path) {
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
  st = binding_of(file, &binding, &facts);
  if (!st.ok()) return done({}, st);
  if (facts.links > 1) return done({}, Status::because(kLinked));

  const Journal::Io io{tuning.block_size, tuning.writeback_chunk,
                       tuning.journaled_batch};
  FoundJournal found;
  st = find_journal(fs, file, name, &found);
  if (!st.ok()) return done({}, st);
  std::unique_ptr<Journal> journal;
  if (!found.path.empty()) {
    shown = found.shown;
    if (!request.backup_suffix.empty() && request.on_note) {
      request.on_note("no backup made: the file is half purged");
    }
    st = Journal::open(fs, found.path, path, io, &journal);
    if (!st.ok()) return done({}, st);
    Position resume;
    st = journal->recover(file, binding, path, request.on_finishing, &resume);
    if (!st.ok()) return done(journal->at(), st);
  } else {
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
    if (any && !request.force) {
      const std::optional<journal::Mark> repeat =
          lost_journal_mark(file, tuning.block_size, &st);
      if (!st.ok()) return done({0, 0, before, 0}, st);
      if (repeat && repeat->signature()) {
        return done({0, 0, before, 0},
                    Status::because(half_purged(*repeat, path)));
      }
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
            {},
            Status::because(kBackupOnJournal).blamed_on(io::Culprit::kBackup));
      }
      st = make_backup(fs, file, at, &backup.reflinked);
      if (!st.ok()) return done({}, st);
      backup.backed_up = true;
    }
    if (!any) {
      // Records written back over themselves would change only this.
      return done({0, 0, before, 0}, before > 0 ? file.touch() : Status());
    }
    const Position start{rec.begin, rec.begin, before, 0};
    st = Journal::create(fs, name.path, file, binding,
                         name.real.substr(dbfile::base_start(name.real)),
                         request.backup_suffix, start, io, &journal);
    if (!st.ok()) {
      if (journal) (void)journal->remove();
      return done(start, st);
    }
  }

  st = compact(file, *journal, tuning);
  // A journal that nothing in the file relies on yet is not left behind.
  if (!st.ok() && found.path.empty() && !journal->file_written()) {
    (void)journal->remove();
  }
  return done(journal->at(), st);
}

}  // namespace purge
