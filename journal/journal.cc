#include "journal/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <string_view>

#include "dbfile/path.h"
#include "dbfile/whole_file.h"

namespace journal {

using dbfile::Checksum;
using dbfile::File;
using io::Culprit;
using io::Status;
namespace fmt = format;

namespace {

Status mine(const Status& st) { return st.blamed_on(Culprit::kJournal); }

// The journal's file: every failure on it is the journal's.
class JournalFile final : public File {
 public:
  explicit JournalFile(std::unique_ptr<File> file) : file_(std::move(file)) {}
  Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                 std::size_t* got) override {
    return mine(file_->read_at(offset, buf, n, got));
  }
  Status write_at(std::uint64_t offset, const char* buf,
                  std::size_t n) override {
    return mine(file_->write_at(offset, buf, n));
  }
  Status start_writeback(std::uint64_t offset, std::uint64_t n) override {
    return mine(file_->start_writeback(offset, n));
  }
  Status sync() override { return mine(file_->sync()); }
  Status touch() override { return mine(file_->touch()); }
  Status lock(dbfile::LockKind kind,
              const std::function<void()>& on_wait) override {
    return mine(file_->lock(kind, on_wait));
  }
  Status facts(dbfile::FileFacts* facts) override {
    return mine(file_->facts(facts));
  }
  Status close() override { return mine(file_->close()); }

 private:
  std::unique_ptr<File> file_;
};

// Reads up to `n` bytes at `offset`; `*got` short only at the end.
Status read_fully(File& file, std::uint64_t offset, char* buf, std::size_t n,
                  std::size_t* got) {
  *got = 0;
  while (*got < n) {
    std::size_t k = 0;
    Status st = file.read_at(offset + *got, buf + *got, n - *got, &k);
    if (!st.ok()) return st;
    if (k == 0) break;
    *got += k;
  }
  return Status();
}

std::uint64_t new_nonce() {
  std::random_device rd;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return (std::uint64_t{rd()} << 32 ^ rd()) ^ now;
}

// Reads [from, to) of `file` a piece at a time, handing each to `take`;
// `*whole` false if the file ends first.
Status read_range(File& file, std::uint64_t from, std::uint64_t to,
                  std::size_t piece,
                  const std::function<void(std::string_view)>& take,
                  bool* whole) {
  *whole = true;
  if (to <= from) return Status();
  const auto size =
      static_cast<std::size_t>(std::min<std::uint64_t>(piece, to - from));
  auto buf = std::make_unique_for_overwrite<char[]>(size);
  while (from < to) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, to - from));
    std::size_t got = 0;
    Status st = read_fully(file, from, buf.get(), want, &got);
    if (!st.ok()) return st;
    take(std::string_view(buf.get(), got));
    if (got < want) {
      *whole = false;
      break;
    }
    from += got;
  }
  return Status();
}

}  // namespace

namespace refusal {
namespace {
std::string step(const std::string& backup) {
  const std::string copy = backup.empty()
                               ? "the copy made before the purge,"
                               : backup + ", the copy made before the purge,";
  return ": restore " + copy + " then remove the journal; nothing was changed";
}
}  // namespace
std::string damaged(const std::string& file, const std::string& backup) {
  return "the journal is damaged, and " + file + " may be half purged" +
         step(backup);
}
std::string mismatch(const std::string& file, const std::string& backup) {
  return file +
         " does not hold what the interrupted purge left, and may be half "
         "purged" +
         step(backup);
}
std::string further_along(const std::string& file, const std::string& backup) {
  return file +
         " is further along than its journal (a copy made during a purge "
         "is half purged)" +
         step(backup);
}
}  // namespace refusal

Status binding_of(File& file, Binding* binding, dbfile::FileFacts* facts) {
  Status st = file.facts(facts);
  if (!st.ok()) return st;
  binding->size = facts->size;
  Checksum sum;
  bool whole = false;
  st = read_range(
      file, 0, std::min<std::uint64_t>(facts->size, fmt::kBlock), fmt::kBlock,
      [&sum](std::string_view b) { sum.update(b); }, &whole);
  binding->header_sum = sum.value();
  return st;
}

// A batch in place: into the file from where the purge stands, up to
// where it reads.
class Journal::InPlace final : public Journal::Batch {
 public:
  InPlace(File& file, const Position& at, const Io& io, Checksum* span)
      : room_(at.read - at.write),
        sink_(file, at.write, io.writeback_chunk),
        summed_(sink_, span),
        out_(summed_, io.block) {}
  io::BufferedWriter& out() override { return out_; }
  std::uint64_t room() const override { return room_; }
  std::uint64_t enough_freed() const override { return ~std::uint64_t{0}; }

 private:
  Status store(Redo* /*redo*/, bool* journaled) override {
    *journaled = false;
    return out_.flush();
  }

  std::uint64_t room_;
  dbfile::FileSink sink_;
  SumSink summed_;
  io::BufferedWriter out_;
};

// A batch through the journal: kept bytes, runs of spaces stored as their
// length, into the journal where the placement rule puts them.
class Journal::Journaled final : public Journal::Batch {
 public:
  Journaled(File& journal, std::uint64_t offset, std::uint64_t room,
            std::uint64_t enough_freed, const Io& io, Checksum* span)
      : room_(room),
        enough_freed_(enough_freed),
        offset_(offset),
        sink_(journal, offset, io.writeback_chunk),
        stored_sum_(sink_, &sum_),
        stored_(stored_sum_, io.block),
        encoder_(stored_),
        summed_(encoder_, span),
        out_(summed_, io.block) {}
  io::BufferedWriter& out() override { return out_; }
  std::uint64_t room() const override { return room_; }
  std::uint64_t enough_freed() const override { return enough_freed_; }

 private:
  Status store(Redo* redo, bool* journaled) override {
    *journaled = true;
    Status st = out_.flush();
    if (st.ok()) st = encoder_.finish();
    if (st.ok()) st = stored_.flush();
    *redo = {offset_, sink_.written(), sum_.value()};
    return st;
  }

  std::uint64_t room_;
  std::uint64_t enough_freed_;
  std::uint64_t offset_;
  Checksum sum_;
  dbfile::FileSink sink_;
  SumSink stored_sum_;
  io::BufferedWriter stored_;
  fmt::SpaceRunEncoder encoder_;
  SumSink summed_;
  io::BufferedWriter out_;
};

Journal::Journal(dbfile::FileSystem& fs, std::string path,
                 std::unique_ptr<File> file, const Io& io)
    : fs_(fs),
      path_(std::move(path)),
      file_(std::make_unique<JournalFile>(std::move(file))),
      io_(io) {}

Journal::~Journal() = default;

Status Journal::sum_of(File& file, std::uint64_t from, std::uint64_t to,
                       Checksum* sum, bool* whole) const {
  return read_range(
      file, from, to, io_.block, [sum](std::string_view b) { sum->update(b); },
      whole);
}

Status Journal::source_head(File& file, std::uint64_t read,
                            std::uint64_t* sum) {
  Checksum head;
  bool whole = false;
  Status st =
      sum_of(file, read, fmt::source_chunk_end(header_, read), &head, &whole);
  *sum = head.value();
  return st;
}

Status Journal::create(dbfile::FileSystem& fs, const std::string& path,
                       File& file, const Binding& binding,
                       const std::string& file_name,
                       const std::string& backup_suffix, const Position& start,
                       const Io& io, std::unique_ptr<Journal>* journal) {
  Status st = mine(dbfile::remove_leftover_temporaries(fs, path));
  if (!st.ok()) return st;
  std::unique_ptr<Journal> j(new Journal(fs, path, nullptr, io));
  Header& h = j->header_;
  h.nonce = new_nonce();
  h.file_size = binding.size;
  h.header_sum = binding.header_sum;
  h.span_start = start.read;
  h.file_name = file_name;
  h.backup_suffix = backup_suffix;
  h.chunks = fmt::source_chunks(h.span_start, h.file_size);
  // The original bytes' sums, chunk by chunk, before anything is written.
  std::vector<std::uint64_t>& sums = j->sources_;
  sums.reserve(h.chunks);
  bool whole = false;
  st = j->each_chunk(
      file, h.span_start,
      [&sums](std::size_t, std::uint64_t sum) {
        sums.push_back(sum);
        return true;
      },
      &whole);
  if (!st.ok()) return st;
  if (!whole) return Status::from_errno(EAGAIN);  // shrunk meanwhile
  const std::string table = fmt::encode_table(sums);
  h.table_sum = Checksum::of(table);

  Commit c;
  c.before = c.after = start;
  c.span_before = c.span_after = j->span_.value();
  st = j->source_head(file, start.read, &c.source_head);
  if (!st.ok()) return st;

  std::unique_ptr<dbfile::WholeFile> birth;
  st = mine(dbfile::WholeFile::begin(fs, path, &birth));
  if (!st.ok()) return st;
  File& out = birth->file();
  st = mine(out.write_at(fmt::header::kAt, fmt::encode_header(h).data(),
                         fmt::kBlock));
  for (std::uint64_t seq = 0; seq < 2 && st.ok(); ++seq) {
    c.sequence = seq;
    st = mine(out.write_at(fmt::commit_at(seq),
                           fmt::encode_commit(c, h.nonce).data(), fmt::kBlock));
  }
  if (st.ok() && !table.empty()) {
    st = mine(out.write_at(fmt::kTableAt, table.data(), table.size()));
  }
  if (!st.ok()) return st;
  st = mine(birth->commit());
  std::unique_ptr<File> opened;
  if (st.ok()) st = mine(fs.open(path, dbfile::OpenMode::kUpdateOwn, &opened));
  if (!st.ok()) {
    // In place, or perhaps: the file is untouched, so the journal goes.
    if (fs.remove(path).ok()) (void)fs.sync_directory_of(path);
    return st;
  }
  j->last_ = c;
  j->file_ = std::make_unique<JournalFile>(std::move(opened));
  *journal = std::move(j);
  return st;
}

Status Journal::open(dbfile::FileSystem& fs, const std::string& path,
                     const std::string& file, const Io& io,
                     std::unique_ptr<Journal>* journal, bool read_only) {
  std::unique_ptr<File> found;
  Status st = fs.open(
      path,
      read_only ? dbfile::OpenMode::kReadOwn : dbfile::OpenMode::kUpdateOwn,
      &found);
  if (!st.ok()) return mine(st);
  std::unique_ptr<Journal> j(new Journal(fs, path, std::move(found), io));
  if (!read_only) {
    st = j->file_->sync();
    if (st.ok()) st = mine(fs.sync_directory_of(path));
  }
  if (st.ok()) st = j->read_journal(file);
  *journal = std::move(j);
  return st;
}

bool Journal::binds(dbfile::FileSystem& fs, const std::string& path,
                    const Binding& binding) {
  std::unique_ptr<File> found;
  if (!fs.open(path, dbfile::OpenMode::kReadOwn, &found).ok()) return false;
  std::vector<char> block(fmt::kBlock);
  std::size_t got = 0;
  Header h;
  const bool whole =
      read_fully(*found, fmt::header::kAt, block.data(), fmt::kBlock, &got)
          .ok() &&
      fmt::decode_header(block.data(), got, &h) == fmt::Decoded::kWhole;
  (void)found->close();
  return whole && h.file_size == binding.size &&
         h.header_sum == binding.header_sum;
}

Status Journal::read_journal(const std::string& file) {
  Status damaged =
      Status::because(refusal::damaged(file)).blamed_on(Culprit::kJournal);
  std::vector<char> block(fmt::kBlock);
  std::size_t got = 0;
  Status st =
      read_fully(*file_, fmt::header::kAt, block.data(), fmt::kBlock, &got);
  if (!st.ok()) return st;
  switch (fmt::decode_header(block.data(), got, &header_)) {
    case fmt::Decoded::kWhole:
      // From here on a refusal can name the copy --backup made.
      damaged = Status::because(refusal::damaged(file, backup_of(file)))
                    .blamed_on(Culprit::kJournal);
      break;
    case fmt::Decoded::kOtherVersion:
      return Status::because(refusal::kOtherVersion)
          .blamed_on(Culprit::kJournal);
    case fmt::Decoded::kDamaged: return damaged;
  }
  // Both commits whole, one apart: the journal was born with two, and
  // each write of one leaves it whole, old or new.
  Commit slot[2];
  for (std::uint64_t s = 0; s < 2; ++s) {
    st = read_fully(*file_, fmt::commit_at(s), block.data(), fmt::kBlock, &got);
    if (!st.ok()) return st;
    if (!fmt::decode_commit(block.data(), got, header_.nonce, &slot[s]) ||
        slot[s].sequence % 2 != s) {
      return damaged;
    }
  }
  const bool second = slot[1].sequence > slot[0].sequence;
  last_ = slot[second ? 1 : 0];
  const Commit& other = slot[second ? 0 : 1];
  if (last_.sequence != other.sequence + 1) return damaged;
  std::string table(header_.chunks * fmt::kWord, '\0');
  st = read_fully(*file_, fmt::kTableAt, table.data(), table.size(), &got);
  if (!st.ok()) return st;
  if (got != table.size() || !fmt::decode_table(header_, table, &sources_)) {
    return damaged;
  }
  if (last_.after.read > header_.file_size ||
      last_.before.write < header_.span_start) {
    return damaged;
  }
  return Status();
}

std::string Journal::backup_of(const std::string& file) const {
  if (header_.backup_suffix.empty()) return {};
  return file.substr(0, dbfile::base_start(file)) + header_.file_name +
         header_.backup_suffix;
}

Status Journal::describes(File& file, const Binding& binding, bool* match) {
  *match = false;
  if (binding.size != header_.file_size ||
      binding.header_sum != header_.header_sum) {
    return Status();
  }
  // Final up to the batch's start, or, with the batch written, its end.
  Checksum span;
  bool whole = false;
  Status st =
      sum_of(file, header_.span_start, last_.before.write, &span, &whole);
  if (!st.ok()) return st;
  if (whole && span.value() == last_.span_before && last_.redo.length > 0) {
    *match = true;
    return st;
  }
  st = sum_of(file, last_.before.write, last_.after.write, &span, &whole);
  *match = st.ok() && whole && span.value() == last_.span_after;
  return st;
}

Status Journal::each_chunk(
    File& file, std::uint64_t from,
    const std::function<bool(std::size_t, std::uint64_t)>& take,
    bool* whole) const {
  *whole = true;
  for (auto i = static_cast<std::size_t>((from - header_.span_start) /
                                         fmt::kSourceChunk);
       from < header_.file_size; ++i) {
    const std::uint64_t end = fmt::source_chunk_end(header_, from);
    Checksum sum;
    Status st = sum_of(file, from, end, &sum, whole);
    if (!st.ok() || !*whole || !take(i, sum.value())) return st;
    from = end;
  }
  return Status();
}

Status Journal::chunks_original(File& file, std::uint64_t from,
                                bool* original) {
  bool same = true;
  bool whole = false;
  Status st = each_chunk(
      file, from,
      [this, &same](std::size_t i, std::uint64_t sum) {
        same = i < sources_.size() && sum == sources_[i];
        return same;
      },
      &whole);
  *original = st.ok() && whole && same;
  return st;
}

Status Journal::sources_original(File& file, bool* original) {
  *original = false;
  const std::uint64_t read = last_.after.read;
  std::uint64_t head = 0;
  Status st = source_head(file, read, &head);
  if (!st.ok() || head != last_.source_head) return st;
  return chunks_original(file, fmt::source_chunk_end(header_, read), original);
}

Status Journal::untouched(File& file, bool* original) {
  return chunks_original(file, header_.span_start, original);
}

Status Journal::recover(File& file, const Binding& binding,
                        const std::string& name,
                        const std::function<void()>& on_proven,
                        Position* resume) {
  const auto refuse = [](const std::string& why) {
    return Status::because(why).blamed_on(Culprit::kJournal);
  };
  if (binding.size != header_.file_size ||
      binding.header_sum != header_.header_sum) {
    return refuse(refusal::mismatch(name, backup_of(name)));
  }
  bool original = false;
  Status st = sources_original(file, &original);
  if (!st.ok()) return st;
  if (!original) return refuse(refusal::further_along(name, backup_of(name)));

  Checksum span;
  bool whole = false;
  st = sum_of(file, header_.span_start, last_.before.write, &span, &whole);
  if (!st.ok()) return st;
  if (!whole || span.value() != last_.span_before) {
    return refuse(refusal::mismatch(name, backup_of(name)));
  }
  const Checksum at_before = span;
  bool written = last_.redo.length == 0;
  if (!written) {
    Checksum redo;
    bool stored = false;
    st = sum_of(*file_, last_.redo.offset,
                last_.redo.offset + last_.redo.length, &redo, &stored);
    if (!st.ok()) return st;
    written = !(stored && redo.value() == last_.redo.checksum);
    if (!written) {
      // Redo data whole: the batch is written again from it.
      if (on_proven) on_proven();
      span_ = at_before;
      st = apply(file, &span_);
      if (!st.ok()) return st;
      *resume = last_.after;
      return st;
    }
  }
  // Nothing to redo from: the file must already hold the batch. Redo data
  // is flushed before its commit, so a journal whose redo data fails is
  // damaged, and the file alone can say whether the batch is there.
  st = sum_of(file, last_.before.write, last_.after.write, &span, &whole);
  if (!st.ok()) return st;
  if (!whole || span.value() != last_.span_after) {
    return refuse(last_.redo.length == 0
                      ? refusal::mismatch(name, backup_of(name))
                      : refusal::damaged(name, backup_of(name)));
  }
  if (on_proven) on_proven();
  span_ = span;
  *resume = last_.after;
  return st;
}

Status Journal::apply(File& file, Checksum* span) {
  file_written_ = true;
  file_dirty_ = true;
  dbfile::FileSink sink(file, last_.before.write, io_.writeback_chunk);
  SumSink summed(sink, span);
  io::BufferedWriter out(summed, io_.block);
  Status st = fmt::decode_space_runs(
      *file_, last_.redo.offset, last_.redo.length,
      last_.after.write - last_.before.write, out, io_.block);
  if (!st.ok()) return st;
  return out.flush();
}

std::unique_ptr<Journal::Batch> Journal::begin_in_place(File& file) {
  file_written_ = true;
  file_dirty_ = true;
  return std::make_unique<InPlace>(file, at(), io_, &span_);
}

std::unique_ptr<Journal::Batch> Journal::begin_journaled(
    std::uint64_t room, std::uint64_t enough_freed) {
  const std::uint64_t offset =
      fmt::place_redo(header_, last_.redo, room, io_.journaled_batch);
  return std::make_unique<Journaled>(*file_, offset, room, enough_freed, io_,
                                     &span_);
}

Status Journal::write_commit(const Commit& c) {
  Status st =
      file_->write_at(fmt::commit_at(c.sequence),
                      fmt::encode_commit(c, header_.nonce).data(), fmt::kBlock);
  if (st.ok()) st = file_->sync();
  if (st.ok()) last_ = c;
  return st;
}

Status Journal::commit(File& file, Batch& batch, const Position& after) {
  Commit c;
  c.sequence = last_.sequence + 1;
  c.before = at();
  c.after = after;
  c.span_before = last_.span_after;
  bool journaled = false;
  Status st = batch.store(&c.redo, &journaled);
  // The redo data is stored before the commit that names it.
  if (st.ok() && journaled) st = file_->sync();
  // What the file was given since its last flush is stored before a
  // commit makes it the past: this batch's bytes in place, or the last
  // batch's through the journal.
  if (st.ok() && file_dirty_) st = file.sync();
  if (!st.ok()) return st;
  file_dirty_ = false;
  c.span_after = span_.value();
  st = source_head(file, after.read, &c.source_head);
  if (st.ok()) st = write_commit(c);
  if (!st.ok() || !journaled) return st;
  // Its bytes were summed as they were stored.
  return apply(file, nullptr);
}

Status Journal::remove() {
  if (!file_) return Status();  // removed already
  Status st = file_->close();
  file_.reset();
  const Status removed = mine(fs_.remove(path_));
  st.update(removed);
  if (removed.ok()) st.update(mine(fs_.sync_directory_of(path_)));
  return st;
}

}  // namespace journal
