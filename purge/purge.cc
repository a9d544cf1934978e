#include "purge/purge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "dbfile/layout.h"
#include "journal/journal.h"
#include "journal/lookup.h"
#include "journal/lost_mark.h"
#include "journal/name.h"
#include "os/path.h"
#include "os/read_fully.h"
#include "os/whole_file.h"
#include "purge/backup.h"

namespace purge {

using dbfile::Record;
using dbfile::RecordReader;
using io::BufferedWriter;
using io::Status;
using journal::Binding;
using journal::FoundJournal;
using journal::Journal;
using journal::Position;
using os::File;

namespace {

constexpr const char* kBackupOnJournal =
    "the backup would lie at the journal's place; choose another suffix";
constexpr const char* kLinked =
    "has more than one name (hard links); a purge would change them all";

// What the next batch from `at` is, its first record keeping `next_kept`
// bytes: in place where those fit in the span already freed (which
// overwrites nothing still needed), else through the journal, ending where
// batches in place can take over. A record larger than a batch makes a
// batch of its own.
struct Rule {
  bool in_place = false;
  std::uint64_t room = 0;
  std::uint64_t enough_freed = 0;
};
Rule rule_for(const Position& at, std::uint64_t next_kept,
              const Tuning& tuning) {
  const std::uint64_t in_place_from =
      std::max<std::uint64_t>(tuning.in_place_from, 1);
  const std::uint64_t batch = std::max<std::uint64_t>(tuning.batch, 1);
  const std::uint64_t freed = at.read - at.write;
  if (freed >= in_place_from && next_kept <= freed) {
    return {true, std::max(std::min(freed, batch), next_kept),
            ~std::uint64_t{0}};
  }
  return {false, std::max(batch, next_kept), in_place_from};
}

// The batches a purge from `start` makes, worked out as the first pass
// reads the records, with the final span's sum after each: a batch in
// place is committed before it writes, and needs its end without reading
// its records once more.
class Planner {
 public:
  struct Planned {
    bool in_place = false;
    Position after;
    journal::Checksum span;
  };

  // `span` is the final span's sum up to `start`.
  Planner(const Position& start, const Tuning& tuning,
          const journal::Checksum& span = {})
      : at_(start),
        span_(span),
        tuning_(tuning),
        summed_(null_, &span_),
        out_(summed_, tuning.block_size) {}

  // The next record from the start on, just read by `reader`.
  Status add(const Record& rec, const RecordReader& reader) {
    const std::uint64_t kept = rec.deleted() ? 0 : rec.end - rec.begin;
    if (!open_) open(kept);
    if (!rec.deleted() && after_.write - at_.write + kept > rule_.room) {
      close();
      open(kept);
    }
    if (rec.deleted()) {
      ++after_.dropped;
    } else {
      // Summed where the reader holds it; a record larger than its block
      // is read again, through the buffer.
      std::string_view b;
      if (reader.bytes(rec.begin, rec.end, &b)) {
        span_.update(b);
      } else {
        Status st = dbfile::move_range(reader, rec.begin, rec.end, out_);
        if (st.ok()) st = out_.flush();
        if (!st.ok()) return st;
      }
      after_.write += kept;
    }
    ++after_.records;
    after_.read = rec.end;
    if (after_.read - after_.write >= rule_.enough_freed) close();
    return out_.status();
  }
  // The data has ended.
  void finish() {
    if (open_) close();
  }
  const std::vector<Planned>& batches() const { return batches_; }

 private:
  void open(std::uint64_t next_kept) {
    rule_ = rule_for(at_, next_kept, tuning_);
    after_ = at_;
    open_ = true;
  }
  void close() {
    (void)out_.flush();
    batches_.push_back({rule_.in_place, after_, span_});
    at_ = after_;
    open_ = false;
  }

  Position at_;
  journal::Checksum span_;
  Tuning tuning_;
  Rule rule_;
  Position after_;
  bool open_ = false;
  io::NullSink null_;
  journal::SumSink summed_;
  BufferedWriter out_;
  std::vector<Planned> batches_;
};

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
// `plan`, from the first pass, gives where each batch in place ends;
// without it (or where the file says otherwise) its records are read
// ahead.
Status compact(File& file, Journal& journal, const Tuning& tuning,
               io::Progress& progress, std::uint64_t done,
               const std::vector<Planner::Planned>* plan = nullptr) {
  Batches batches(file, journal.at(), tuning.block_size);
  const std::uint64_t from = journal.at().read;
  std::size_t next = 0;
  Status st;
  while (st.ok() && batches.more()) {
    const Position at = journal.at();
    progress.update(done + (at.read - from));
    const Rule rule = rule_for(at, batches.next_kept(), tuning);
    const Planner::Planned* planned_batch =
        plan != nullptr && next < plan->size() &&
                (*plan)[next].in_place == rule.in_place
            ? &(*plan)[next]
            : nullptr;
    if (planned_batch == nullptr) plan = nullptr;  // followed no further
    ++next;
    Position after = at;
    if (rule.in_place) {
      journal::Checksum span = journal.span();
      Position planned;
      if (planned_batch != nullptr) {
        planned = planned_batch->after;
        span = planned_batch->span;
      } else {
        // After a recovery: the batch's records read ahead, as the first
        // pass would have planned them.
        Planner ahead(at, tuning, span);
        RecordReader reader(file, at.read, tuning.block_size);
        Record rec;
        while (st.ok() && ahead.batches().empty() && reader.read(&rec)) {
          st = ahead.add(rec, reader);
        }
        if (st.ok()) st = reader.status();
        if (ahead.batches().empty()) ahead.finish();
        planned = ahead.batches().front().after;
        span = ahead.batches().front().span;
      }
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
      const auto batch = journal.begin_journaled(rule.room, rule.enough_freed);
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

io::Progress& progress_of(const Request& request) {
  return request.progress != nullptr ? *request.progress : io::Progress::none();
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

// The purge's first pass: one read of the file before anything is
// written, for the first record flagged deleted (up to it nothing moves),
// the mark of a lost journal, and from that record on the batches the
// purge will make and the source table of the journal to be born, taken
// into it as the records are read.
struct Survey {
  Survey(File& file, const Tuning& how, io::Progress& told)
      : tuning(how), progress(told), tee(file, table), marks(file) {}

  // Reads `file` (`size` bytes), whose journal would lie at `journal_path`.
  Status read(os::FileSystem& fs, File& file, const std::string& journal_path,
              std::uint64_t size) {
    RecordReader reader(tee, dbfile::kHeaderSize, tuning.block_size);
    Record rec;
    while (reader.read(&rec)) {
      progress.update(rec.end);
      if (!marks.settled()) marks.add(rec);
      if (rec.deleted()) {
        any = true;
        break;
      }
      ++start.records;
    }
    if (!reader.status().ok()) return reader.status();
    if (!any) {
      // The mark is looked for on every purge.
      while (!marks.settled() && reader.read(&rec)) marks.add(rec);
      if (!reader.status().ok()) return reader.status();
      return marks.finish();
    }
    start.read = start.write = rec.begin;
    progress.expect(2 * size - rec.begin);  // this pass, and the moves
    Status st = Journal::begin_birth(fs, journal_path, &birth);
    if (!st.ok()) return st;
    table_sink.emplace(birth->file(), Journal::table_at(),
                       tuning.writeback_chunk);
    table_words.emplace(*table_sink, tuning.block_size);
    st = table.begin(rec.begin, file, tuning.block_size, &*table_words);
    if (!st.ok()) return st;
    planner.emplace(start, tuning);
    st = planner->add(rec, reader);
    while (st.ok() && reader.read(&rec)) {
      progress.update(rec.end);
      if (!marks.settled()) marks.add(rec);
      st = planner->add(rec, reader);
    }
    if (!st.ok()) return st;
    if (!reader.status().ok()) return reader.status();
    planner->finish();
    st = marks.finish();
    if (!st.ok()) return st;
    // The rest of the table, to the end of the file, past the data too.
    std::uint64_t at = table.fed();
    bool whole = false;
    st = os::read_each(
        file, at, size, tuning.block_size,
        [&](std::string_view piece) {
          table.feed(at, piece);
          at += piece.size();
          progress.update(at);
        },
        &whole);
    if (!st.ok()) return st;
    table.finish(size);
    return table_words->flush().blamed_on(io::Culprit::kJournal);
  }
  const std::optional<journal::Mark>& mark() const { return marks.found(); }

  Tuning tuning;
  io::Progress& progress;
  // Where the purge begins: the first deleted record, and the records
  // before it.
  Position start;
  bool any = false;  // a record flagged deleted
  journal::TableTaker table;
  journal::TeeFile tee;
  journal::LostMark marks;
  std::optional<Planner> planner;  // from the first deleted record
  std::unique_ptr<os::WholeFile> birth;
  std::optional<os::FileSink> table_sink;
  std::optional<BufferedWriter> table_words;
};

// Finishes the purge whose journal was found: proves that every byte of
// the file is what it may have left before anything is written, then
// goes on from its last commit.
template <typename Done>
Outcome resume(os::FileSystem& fs, File& file, const std::string& path,
               const FoundJournal& found, const Tuning& tuning,
               const Request& request, const Done& done) {
  if (!request.backup_suffix.empty() && request.on_note) {
    request.on_note("no backup made: the file is half purged");
  }
  Binding binding;
  os::FileFacts facts;
  Status st = journal::binding_of(file, &binding, &facts);
  if (!st.ok()) return done({}, st);
  std::unique_ptr<Journal> journal;
  st = Journal::open(fs, found.path, path, tuning, &journal);
  if (!st.ok()) return done({}, st);
  // The proof reads the whole file, then the moves what is left: until
  // the proof says where that begins, as much again.
  io::Progress& progress = progress_of(request);
  progress.expect(2 * binding.size);
  st = journal->prove(file, binding, path, progress);
  if (!st.ok()) return done(journal->at(), st);
  if (request.on_finishing) request.on_finishing();
  Position resumed;
  st = journal->recover(file, &resumed);
  progress.expect(2 * binding.size -
                  std::min(binding.size, journal->at().read));
  if (st.ok()) st = compact(file, *journal, tuning, progress, binding.size);
  return done(journal->at(), st);
}

}  // namespace

Outcome purge_file(os::FileSystem& fs, File& file, const std::string& path,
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
  os::FileFacts facts;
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
    return done({},
                Status::because("holds the journal of " + found.place_taken_by +
                                ", not of " + path +
                                ": finish that purge first (dbpurge " +
                                found.place_taken_by + "); nothing was changed")
                    .blamed_on(io::Culprit::kJournal));
  }

  io::Progress& progress = progress_of(request);
  progress.expect(2 * binding.size);  // until the first pass knows better
  Survey survey(file, tuning, progress);
  st = survey.read(fs, file, name.path, binding.size);
  if (!st.ok()) return done(survey.start, st);
  const std::optional<journal::Mark>& mark = survey.mark();
  const bool marked = mark && mark->signature();
  if (!survey.any) {
    // Nothing to remove, so nothing to copy; records written back over
    // themselves would change only this.
    Outcome out =
        done(survey.start, survey.start.records > 0 ? file.touch() : Status());
    // An earlier backup, perhaps the one copy from before a purge, stays.
    out.backup_not_needed = !request.backup_suffix.empty();
    if (marked) out.mark = mark->where();
    return out;
  }
  if (marked && !request.force) {
    return done(survey.start, Status::because(half_purged(*mark, path)));
  }
  if (!request.backup_suffix.empty()) {
    // Beside the real path, and never at the journal's place.
    const std::string at = name.real + request.backup_suffix;
    // Named as the journal is: beside the name as given where it lies
    // there.
    backup.backup = name.shown.substr(0, os::base_start(name.shown)) +
                    at.substr(os::base_start(at));
    if (journal::is_journal_place(fs, at, path)) {
      return done(
          {},
          Status::because(kBackupOnJournal).blamed_on(io::Culprit::kBackup));
    }
    st = make_backup(fs, file, at, &backup.reflinked);
    if (!st.ok()) return done({}, st);
    backup.backed_up = true;
  }
  std::unique_ptr<Journal> journal;
  st = Journal::create(fs, name.path, file, binding,
                       name.real.substr(os::base_start(name.real)),
                       request.backup_suffix, survey.start, tuning,
                       std::move(survey.birth), &survey.table, &journal);
  if (!st.ok()) {
    if (journal) (void)journal->remove();
    return done(survey.start, st);
  }
  progress.expect(binding.size + survey.planner->batches().back().after.read -
                  survey.start.read);
  st = compact(file, *journal, tuning, progress, binding.size,
               &survey.planner->batches());
  // A journal that nothing in the file relies on yet is not left behind.
  if (!st.ok() && !journal->file_written()) (void)journal->remove();
  return done(journal->at(), st);
}

}  // namespace purge
