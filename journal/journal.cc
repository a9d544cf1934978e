#include "journal/journal.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <numeric>
#include <random>
#include <string_view>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "os/path.h"
#include "os/read_fully.h"
#include "os/whole_file.h"

namespace journal {

using io::Culprit;
using io::Status;
using os::File;
namespace fmt = format;

namespace {

Status mine(const Status& st) { return st.blamed_on(Culprit::kJournal); }

// The journal's file: every failure on it is the journal's. It owns the
// file at the journal's name, or borrows the temporary it is born in.
class JournalFile final : public File {
 public:
  explicit JournalFile(std::unique_ptr<File> file)
      : owned_(std::move(file)), file_(owned_.get()) {}
  explicit JournalFile(File& borrowed) : file_(&borrowed) {}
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
  Status lock(os::LockKind kind,
              const std::function<void()>& on_wait) override {
    return mine(file_->lock(kind, on_wait));
  }
  Status facts(os::FileFacts* facts) override {
    return mine(file_->facts(facts));
  }
  Status close() override { return mine(file_->close()); }

 private:
  std::unique_ptr<File> owned_;
  File* file_;
};

std::uint64_t new_nonce() {
  std::random_device rd;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return (std::uint64_t{rd()} << 32 ^ rd()) ^ now;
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

Status binding_of(File& file, Binding* binding, os::FileFacts* facts) {
  Status st = file.facts(facts);
  if (!st.ok()) return st;
  binding->size = facts->size;
  binding->device = facts->device;
  binding->inode = facts->inode;
  Checksum sum;
  bool whole = false;
  st = os::read_each(
      file, 0, std::min<std::uint64_t>(facts->size, fmt::kBlock), fmt::kBlock,
      [&sum](std::string_view b) { sum.update(b); }, &whole);
  binding->header_sum = sum.value();
  return st;
}

namespace {

// What passes on to `next`, every failure the journal's.
class JournalSink final : public io::Sink {
 public:
  explicit JournalSink(io::Sink& next) : next_(next) {}
  Status write(const char* buf, std::size_t n) override {
    return mine(next_.write(buf, n));
  }

 private:
  io::Sink& next_;
};

Status refuse(const std::string& why) {
  return Status::because(why).blamed_on(Culprit::kJournal);
}

// The database file from `offset` on, written in pieces that begin and end
// on a 512-byte boundary but for the first and the last (invariant 4): a
// crash then leaves each block whole, old or new, but where the batch
// begins and ends. finish() writes the last piece.
class AlignedSink final : public io::Sink {
 public:
  AlignedSink(File& file, std::uint64_t offset, std::uint64_t writeback)
      : sink_(file, offset, writeback), at_(offset) {}
  Status write(const char* buf, std::size_t n) override {
    while (n > 0) {
      const std::uint64_t room =
          fmt::kFileBlock - (at_ + held_) % fmt::kFileBlock;
      if (held_ == 0 && at_ % fmt::kFileBlock == 0 && n >= fmt::kFileBlock) {
        // Whole blocks go straight through.
        const std::size_t whole = n - n % std::size_t{fmt::kFileBlock};
        Status st = sink_.write(buf, whole);
        if (!st.ok()) return st;
        at_ += whole;
        buf += whole;
        n -= whole;
        continue;
      }
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(room, n));
      std::memcpy(held_bytes_ + held_, buf, k);
      held_ += k;
      buf += k;
      n -= k;
      if ((at_ + held_) % fmt::kFileBlock == 0) {
        Status st = finish();
        if (!st.ok()) return st;
      }
    }
    return Status();
  }
  Status finish() {
    if (held_ == 0) return Status();
    Status st = sink_.write(held_bytes_, held_);
    at_ += held_;
    held_ = 0;
    return st;
  }

 private:
  os::FileSink sink_;
  std::uint64_t at_;
  char held_bytes_[fmt::kFileBlock] = {};
  std::size_t held_ = 0;
};

// Where the unit of proof that begins at `x` ends: the next multiple of
// 512, the next cut, or `size`, whichever comes first.
std::uint64_t unit_end(std::uint64_t x, std::uint64_t size,
                       const std::vector<std::uint64_t>& cuts) {
  return std::accumulate(
      cuts.begin(), cuts.end(),
      std::min(size, (x / fmt::kFileBlock + 1) * fmt::kFileBlock),
      [x](std::uint64_t end, std::uint64_t c) {
        return c > x && c < end ? c : end;
      });
}

// Hands the bytes written to it, which lie from `from` on in the file, to
// `take` a unit of proof at a time (unit_end), with the unit's range;
// finish() hands on a last unit cut short.
class UnitSink final : public io::Sink {
 public:
  using Take =
      std::function<bool(std::uint64_t, std::uint64_t, std::string_view)>;
  UnitSink(std::uint64_t from, std::uint64_t size,
           std::vector<std::uint64_t> cuts, Take take)
      : at_(from), size_(size), cuts_(std::move(cuts)), take_(std::move(take)) {
    unit_.reserve(fmt::kFileBlock);
  }
  Status write(const char* buf, std::size_t n) override {
    while (n > 0 && ok_) {
      const std::uint64_t end = unit_end(at_, size_, cuts_);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
          end - at_ - unit_.size(), static_cast<std::uint64_t>(n)));
      unit_.append(buf, want);
      buf += want;
      n -= want;
      if (at_ + unit_.size() == end) take_unit();
    }
    return Status();
  }
  void finish() {
    if (!unit_.empty() && ok_) take_unit();
  }
  bool ok() const { return ok_; }
  // Where the units handed on end.
  std::uint64_t at() const { return at_; }

 private:
  void take_unit() {
    ok_ = take_(at_, at_ + unit_.size(), unit_);
    at_ += unit_.size();
    unit_.clear();
  }
  std::uint64_t at_;
  std::uint64_t size_;
  std::vector<std::uint64_t> cuts_;
  Take take_;
  std::string unit_;
  bool ok_ = true;
};

// The limit a batch keeps to, as the journal records it.
std::uint64_t batch_limit(const Tuning& t) {
  return std::max<std::uint64_t>(t.batch, dbfile::kMaxRecord);
}

// The kinds of batch a commit names, told from its positions.
enum class Kind { kNone, kJournaled, kInPlace, kBlank };
Kind kind_of(const Commit& c) {
  if (c.redo.length > 0) return Kind::kJournaled;
  if (c.after.write == c.before.write) return Kind::kNone;
  if (c.after.records == c.before.records) return Kind::kBlank;
  return Kind::kInPlace;
}

// Moves the kept records from `from` to `to` of `file` to `out`.
Status move_records(File& file, std::uint64_t from, std::uint64_t to,
                    std::size_t block, io::BufferedWriter& out) {
  dbfile::RecordReader reader(file, from, block);
  dbfile::Record rec;
  while (reader.read(&rec) && rec.begin < to) {
    if (rec.deleted()) continue;
    Status st = dbfile::move_range(reader, rec.begin, rec.end, out);
    if (!st.ok()) return st;
  }
  if (!reader.status().ok()) return reader.status();
  return out.status();
}

// The source table, read in order, in windows of a block's worth of sums:
// the current window and the one before it, for two readers a little
// apart.
class TableReader {
 public:
  TableReader(File& journal, const Header& h, std::size_t block)
      : journal_(journal),
        first_(fmt::first_block(h.span_start)),
        end_(fmt::first_block(h.span_start) + h.blocks),
        words_(std::max<std::size_t>(block / fmt::kWord, 64)),
        expected_(h.table_sum) {
    for (Window& w : windows_) w.bytes.resize(words_ * fmt::kWord);
  }
  // The sum of file block `blk`; false where the table does not hold it.
  bool sum(std::uint64_t blk, std::uint64_t* sum) {
    if (blk < first_ || blk >= end_) return false;
    while (blk >= windows_[now_].to) {
      if (!advance()) return false;
    }
    const auto w = std::find_if(
        std::begin(windows_), std::end(windows_),
        [blk](const Window& k) { return blk >= k.from && blk < k.to; });
    if (w == std::end(windows_)) return false;
    *sum = fmt::get_word(w->bytes.data() + (blk - w->from) * fmt::kWord);
    return true;
  }
  // Reads the rest: whether the table is whole and the header's.
  bool whole() {
    while (windows_[now_].to < end_) {
      if (!advance()) return false;
    }
    return sum_.value() == expected_;
  }
  const Status& status() const { return status_; }

 private:
  struct Window {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::vector<char> bytes;
  };
  bool advance() {
    const std::uint64_t at = std::max(windows_[now_].to, first_);
    if (at >= end_ || !status_.ok()) return false;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(end_ - at, words_) * fmt::kWord);
    Window& next = windows_[1 - now_];
    std::size_t got = 0;
    status_ =
        os::read_fully(journal_, fmt::kTableAt + (at - first_) * fmt::kWord,
                       next.bytes.data(), n, &got);
    if (!status_.ok() || got != n) return false;
    sum_.update(std::string_view(next.bytes.data(), n));
    next.from = at;
    next.to = at + n / fmt::kWord;
    now_ = 1 - now_;
    return true;
  }
  File& journal_;
  std::uint64_t first_;
  std::uint64_t end_;
  std::size_t words_;
  std::uint64_t expected_;
  Window windows_[2];
  std::size_t now_ = 0;
  Checksum sum_;
  Status status_;
};

}  // namespace

// A batch through the journal: kept bytes, runs of spaces stored as their
// length, into the journal where the placement rule puts them.
class Journal::Journaled final : public Journal::Batch {
 public:
  Journaled(File& journal, std::uint64_t offset, std::uint64_t room,
            std::uint64_t enough_freed, const Tuning& tuning, Checksum* span)
      : room_(room),
        enough_freed_(enough_freed),
        offset_(offset),
        sink_(journal, offset, tuning.writeback_chunk),
        stored_sum_(sink_, &sum_),
        stored_(stored_sum_, tuning.block_size),
        encoder_(stored_),
        summed_(encoder_, span),
        out_(summed_, tuning.block_size) {}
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
  os::FileSink sink_;
  SumSink stored_sum_;
  io::BufferedWriter stored_;
  fmt::SpaceRunEncoder encoder_;
  SumSink summed_;
  io::BufferedWriter out_;
};

// A batch in place, committed before it writes: into the span already
// freed, from where the purge stood.
class Journal::InPlace final : public Journal::Batch {
 public:
  InPlace(File& file, const Position& at, std::uint64_t room,
          const Tuning& tuning)
      : room_(room),
        sink_(file, at.write, tuning.writeback_chunk),
        out_(sink_, tuning.block_size) {}
  io::BufferedWriter& out() override { return out_; }
  std::uint64_t room() const override { return room_; }
  std::uint64_t enough_freed() const override { return ~std::uint64_t{0}; }

 private:
  Status store(Redo* /*redo*/, bool* journaled) override {
    *journaled = false;
    Status st = out_.flush();
    if (st.ok()) st = sink_.finish();
    return st;
  }

  std::uint64_t room_;
  AlignedSink sink_;
  io::BufferedWriter out_;
};

Journal::Journal(os::FileSystem& fs, std::string path,
                 std::unique_ptr<File> file, const Tuning& tuning, State state)
    : fs_(fs),
      path_(std::move(path)),
      file_(file ? std::make_unique<JournalFile>(std::move(file)) : nullptr),
      tuning_(tuning),
      state_(state) {}

Journal::~Journal() = default;

void Journal::step(State next, std::initializer_list<State> from) {
  [[maybe_unused]] const bool allowed =
      std::find(from.begin(), from.end(), state_) != from.end();
  assert(allowed && "a journal step out of order");
  state_ = next;
}

Status edges_of(File& file, std::uint64_t from, std::uint64_t size,
                const std::vector<std::uint64_t>& cuts,
                std::vector<Edge>* edges) {
  *edges = fmt::pieces(from, size, cuts);
  char buf[fmt::kFileBlock];
  for (Edge& e : *edges) {
    const auto n = static_cast<std::size_t>(e.end - e.begin);
    std::size_t got = 0;
    Status st = os::read_fully(file, e.begin, buf, n, &got);
    if (!st.ok()) return st;
    if (got != n) return Status::from_errno(EAGAIN);  // shrunk meanwhile
    e.sum = Checksum::of(std::string_view(buf, n));
  }
  return Status();
}

void TableTaker::absorb(std::string_view bytes) {
  // Whole blocks are summed where they were read; only a block the reads
  // cut is gathered first.
  if (!block_.empty()) {
    const std::size_t k =
        std::min(bytes.size(), std::size_t{fmt::kFileBlock} - block_.size());
    block_.append(bytes.substr(0, k));
    bytes.remove_prefix(k);
    if (block_.size() < fmt::kFileBlock) return;
    put(Checksum::of_long(block_));
    block_.clear();
  }
  while (bytes.size() >= fmt::kFileBlock) {
    put(Checksum::of_long(bytes.substr(0, fmt::kFileBlock)));
    bytes.remove_prefix(fmt::kFileBlock);
  }
  block_.append(bytes);
}

void TableTaker::put(std::uint64_t block_sum) {
  fmt::put_word(words_.data() + words_used_, block_sum);
  words_used_ += fmt::kWord;
  ++next_;
  at_ += fmt::kFileBlock;
  if (words_used_ == words_.size()) send_words();
}

// The table's words go out, and into its sum, many at a time: a sum's
// update of 8 bytes costs about what one of 4 KiB does.
void TableTaker::send_words() {
  const std::string_view words(words_.data(), words_used_);
  out_->append(words);
  sum_.update(words);
  words_used_ = 0;
}

void TableTaker::feed(std::uint64_t offset, std::string_view bytes) {
  if (!ok_ || bytes.empty()) return;
  if (seen_any_ && offset != seen_to_) {
    // A record read again, behind: nothing new. Anything else, a gap.
    if (offset + bytes.size() > seen_to_) ok_ = false;
    return;
  }
  seen_any_ = true;
  seen_to_ = offset + bytes.size();
  if (out_ != nullptr) absorb(bytes);
}

Status TableTaker::begin(std::uint64_t span_start, File& file,
                         std::size_t block, io::BufferedWriter* out) {
  out_ = out;
  next_ = fmt::first_block(span_start);
  at_ = next_ * fmt::kFileBlock;
  block_.clear();
  block_.reserve(fmt::kFileBlock);
  if (!seen_any_ || seen_to_ < at_) {
    // Fed from here on.
    seen_any_ = true;
    seen_to_ = at_;
    return Status();
  }
  bool whole = false;
  Status st = os::read_each(
      file, at_, seen_to_, block, [this](std::string_view b) { absorb(b); },
      &whole);
  if (st.ok() && !whole) ok_ = false;
  return st;
}

void TableTaker::finish(std::uint64_t size) {
  if (!ok_ || out_ == nullptr || seen_to_ != size) return;
  if (!block_.empty()) {
    put(Checksum::of_long(block_));
    block_.clear();
  }
  send_words();
  finished_ = next_ == (size + fmt::kFileBlock - 1) / fmt::kFileBlock;
}

Status Journal::begin_birth(os::FileSystem& fs, const std::string& path,
                            std::unique_ptr<os::WholeFile>* birth) {
  Status st = mine(os::remove_leftover_temporaries(fs, path));
  if (st.ok()) st = mine(os::WholeFile::begin(fs, path, birth));
  return st;
}

Status Journal::create(os::FileSystem& fs, const std::string& path, File& file,
                       const Binding& binding, const std::string& file_name,
                       const std::string& backup_suffix, const Position& start,
                       const Tuning& tuning,
                       std::unique_ptr<os::WholeFile> birth,
                       const TableTaker* table,
                       std::unique_ptr<Journal>* journal) {
  std::unique_ptr<Journal> j(
      new Journal(fs, path, nullptr, tuning, State::kBirth));
  Header& h = j->header_;
  h.nonce = new_nonce();
  h.file_size = binding.size;
  h.header_sum = binding.header_sum;
  h.device = binding.device;
  h.inode = binding.inode;
  h.span_start = start.read;
  h.start_records = start.records;
  h.file_name = file_name;
  h.backup_suffix = backup_suffix;
  h.blocks = fmt::table_blocks(h.span_start, h.file_size);
  h.batch_limit = batch_limit(tuning);
  // A name cut short would name another file (and the suffix is held to
  // the limit by --backup's own check).
  if (!fmt::fits(h)) return refuse(refusal::kNameTooLong);
  Status st;
  if (!birth) st = begin_birth(fs, path, &birth);
  if (!st.ok()) return st;
  File& out = birth->file();
  if (table != nullptr && table->ok()) {
    h.table_sum = table->sum();
  } else {
    // The table: the original sums a block, before anything is written
    // (invariants 1 and 6).
    os::FileSink sink(out, fmt::kTableAt, tuning.writeback_chunk);
    JournalSink journal_sink(sink);
    io::BufferedWriter words(journal_sink, tuning.block_size);
    TableTaker taker;
    st = taker.begin(h.span_start, file, tuning.block_size, &words);
    if (!st.ok()) return st;
    bool whole = false;
    std::uint64_t offset = fmt::first_block(h.span_start) * fmt::kFileBlock;
    st = os::read_each(
        file, offset, h.file_size,
        std::max(tuning.block_size, std::size_t{fmt::kFileBlock}),
        [&](std::string_view b) {
          taker.feed(offset, b);
          offset += b.size();
        },
        &whole);
    taker.finish(h.file_size);
    if (st.ok() && (!whole || !taker.ok())) st = Status::from_errno(EAGAIN);
    if (st.ok()) st = words.flush();
    if (!st.ok()) return st;
    h.table_sum = taker.sum();
  }

  Commit c;
  c.before = c.after = start;
  c.span_before = c.span_after = j->span_.value();
  st = edges_of(file, start.write, h.file_size, {start.write}, &c.edges);
  if (!st.ok()) return st;
  if (!c.edges.empty()) h.start_edge = c.edges.front().sum;
  st = mine(out.write_at(fmt::header::kAt, fmt::encode_header(h).data(),
                         fmt::kBlock));
  for (std::uint64_t seq = 0; seq < 2 && st.ok(); ++seq) {
    c.sequence = seq;
    st = mine(out.write_at(fmt::commit_at(seq),
                           fmt::encode_commit(c, h.nonce).data(), fmt::kBlock));
  }
  if (!st.ok()) return st;
  // Put in place with the first commit (put_commit()), which it then holds
  // from its birth.
  j->last_ = c;
  j->file_ = std::make_unique<JournalFile>(birth->file());
  j->birth_ = std::move(birth);
  *journal = std::move(j);
  return st;
}

Status Journal::be_born() {
  assert(state_ == State::kBirth);
  file_.reset();
  // From here on nothing is left to abandon: the birth goes or stays.
  state_ = State::kRemoved;
  Status st = mine(birth_->commit());
  birth_.reset();
  std::unique_ptr<File> opened;
  if (st.ok()) st = mine(fs_.open(path_, os::OpenMode::kUpdateOwn, &opened));
  if (!st.ok()) {
    // In place, or perhaps: the file is untouched, so the journal goes.
    if (fs_.remove(path_).ok()) (void)fs_.sync_directory_of(path_);
    return st;
  }
  file_ = std::make_unique<JournalFile>(std::move(opened));
  state_ = State::kBorn;
  return st;
}

Status Journal::open(os::FileSystem& fs, const std::string& path,
                     const std::string& file, const Tuning& tuning,
                     std::unique_ptr<Journal>* journal, bool read_only) {
  std::unique_ptr<File> found;
  Status st = fs.open(
      path, read_only ? os::OpenMode::kReadOwn : os::OpenMode::kUpdateOwn,
      &found);
  if (!st.ok()) return mine(st);
  std::unique_ptr<Journal> j(
      new Journal(fs, path, std::move(found), tuning,
                  read_only ? State::kRead : State::kFound));
  if (!read_only) {
    st = j->file_->sync();
    if (st.ok()) st = mine(fs.sync_directory_of(path));
  }
  if (st.ok()) st = j->read_journal(file);
  *journal = std::move(j);
  return st;
}

bool Journal::read_header(os::FileSystem& fs, const std::string& path,
                          Header* header) {
  std::unique_ptr<File> found;
  if (!fs.open(path, os::OpenMode::kReadOwn, &found).ok()) return false;
  std::vector<char> block(fmt::kBlock);
  std::size_t got = 0;
  const bool whole =
      os::read_fully(*found, fmt::header::kAt, block.data(), fmt::kBlock, &got)
          .ok() &&
      fmt::decode_header(block.data(), got, header) == fmt::Decoded::kWhole;
  (void)found->close();
  return whole;
}

Status Journal::read_journal(const std::string& file) {
  Status damaged = refuse(refusal::damaged(file));
  std::vector<char> block(fmt::kBlock);
  std::size_t got = 0;
  Status st =
      os::read_fully(*file_, fmt::header::kAt, block.data(), fmt::kBlock, &got);
  if (!st.ok()) return st;
  switch (fmt::decode_header(block.data(), got, &header_)) {
    case fmt::Decoded::kWhole:
      // From here on a refusal can name the copy --backup made.
      damaged = refuse(refusal::damaged(file, backup_of(file)));
      break;
    case fmt::Decoded::kOtherVersion: return refuse(refusal::kOtherVersion);
    case fmt::Decoded::kDamaged: return damaged;
  }
  // Both commits whole, one apart, the later going on from the earlier
  // (invariant 7).
  Commit slot[2];
  for (std::uint64_t s = 0; s < 2; ++s) {
    st = os::read_fully(*file_, fmt::commit_at(s), block.data(), fmt::kBlock,
                        &got);
    if (!st.ok()) return st;
    if (!fmt::decode_commit(block.data(), got, header_.nonce, &slot[s]) ||
        slot[s].sequence % 2 != s) {
      return damaged;
    }
  }
  const bool second = slot[1].sequence > slot[0].sequence;
  last_ = slot[second ? 1 : 0];
  const Commit& other = slot[second ? 0 : 1];
  // A commit at the start, the file found as it was, begins again.
  // The last commit goes on from the one before, or begins its batch
  // again (its redo data never whole), or begins the purge again.
  const bool goes_on =
      other.after == last_.before && other.span_after == last_.span_before;
  const bool batch_again =
      other.before == last_.before && other.span_before == last_.span_before;
  const bool again = last_.before == start() && last_.after == start();
  if (last_.sequence != other.sequence + 1 ||
      !(goes_on || batch_again || again)) {
    return damaged;
  }
  // The purge began at the span's start and never writes before it, nor
  // reads past the file (invariants 2 and 6); a batch holds at most the
  // limit (blanks apart).
  if (last_.after.read > header_.file_size ||
      last_.before.write < header_.span_start ||
      (kind_of(last_) == Kind::kInPlace &&
       last_.after.write - last_.before.write >
           header_.batch_limit + dbfile::kMaxRecord)) {
    return damaged;
  }
  // The table and the redo data inside the journal; nothing is sized from
  // the header but against the journal's length.
  os::FileFacts facts;
  st = file_->facts(&facts);
  if (!st.ok()) return st;
  // Redo data past the journal's end was never stored (it is flushed with
  // its commit): not damage, but a batch that never began.
  const Redo& r = last_.redo;
  if (facts.size < fmt::kTableAt + header_.blocks * fmt::kWord ||
      (r.length > 0 && r.offset < fmt::redo_start(header_))) {
    return damaged;
  }
  Checksum table;
  bool whole = false;
  st = os::read_each(
      *file_, fmt::kTableAt, fmt::kTableAt + header_.blocks * fmt::kWord,
      std::max(tuning_.block_size, std::size_t{fmt::kFileBlock}),
      [&table](std::string_view b) { table.update(b); }, &whole);
  if (!st.ok()) return st;
  if (!whole || table.value() != header_.table_sum) return damaged;
  return Status();
}

std::string Journal::backup_of(const std::string& file) const {
  if (header_.backup_suffix.empty()) return {};
  return file.substr(0, os::base_start(file)) + header_.file_name +
         header_.backup_suffix;
}

Status Journal::prove(File& file, const Binding& binding,
                      const std::string& name, io::Progress& progress) {
  assert(state_ == State::kRead || state_ == State::kFound);
  const std::string backup = backup_of(name);
  const Header& h = header_;
  const Commit& c = last_;
  const std::size_t block =
      std::max(tuning_.block_size, std::size_t{fmt::kFileBlock});
  if (binding.size != h.file_size || binding.header_sum != h.header_sum) {
    return refuse(refusal::mismatch(name, backup));
  }
  // Invariant 2: the records before the span's start, none flagged
  // deleted, the last ending at the span's start.
  {
    dbfile::RecordReader reader(file, dbfile::kHeaderSize, block);
    dbfile::Record rec;
    std::uint64_t end = dbfile::kHeaderSize;
    while (end < h.span_start && reader.read(&rec)) {
      if (rec.deleted()) return refuse(refusal::mismatch(name, backup));
      end = rec.end;
      progress.update(end);
    }
    if (!reader.status().ok()) return reader.status();
    if (end != h.span_start) return refuse(refusal::mismatch(name, backup));
  }
  const std::uint64_t b = c.before.write;
  const std::uint64_t a = c.after.write;
  const Kind kind = kind_of(c);
  // Invariant 5: the new bytes of the last commit's batch, as units of the
  // file, but for the blanking's spaces, seen as they come.
  std::vector<Edge> fresh;
  bool batch_known = kind != Kind::kJournaled;
  {
    UnitSink units(
        b, h.file_size, {a},
        [&fresh](std::uint64_t x, std::uint64_t y, std::string_view bytes) {
          fresh.push_back({x, y, Checksum::of_long(bytes)});
          return true;
        });
    io::BufferedWriter out(units, fmt::kFileBlock);
    if (kind == Kind::kJournaled) {
      Checksum stored;
      fmt::SpaceRunDecoder decoder(a - b, out);
      bool whole = false;
      bool form = true;
      Status st = os::read_each(
          *file_, c.redo.offset, c.redo.offset + c.redo.length, block,
          [&](std::string_view piece) {
            stored.update(piece);
            if (form) form = decoder.feed(piece.data(), piece.size());
          },
          &whole);
      if (!st.ok()) return st;
      batch_known =
          whole && form && stored.value() == c.redo.checksum && decoder.done();
    } else if (kind == Kind::kInPlace) {
      Status st = move_records(file, c.before.read, c.after.read, block, out);
      if (!st.ok()) return st;
    }
    Status st = out.flush();
    if (!st.ok()) return st;
    units.finish();
    if (batch_known && kind != Kind::kBlank && kind != Kind::kNone &&
        units.at() != a) {
      // The sources do not come to the batch the commit names.
      if (kind == Kind::kInPlace)
        return refuse(refusal::mismatch(name, backup));
      batch_known = false;
    }
  }
  // Redo data not whole: the commit and its redo data are flushed
  // together (invariant 5), so the batch may never have begun (its range
  // all original), or the file holds it whole already; anything else is
  // damage.
  const bool void_redo = kind == Kind::kJournaled && !batch_known;
  // The running sum over [span's start, a), taken at b and at a.
  Checksum running;
  Checksum at_b;
  Checksum at_a;
  bool batch_original = true;  // every unit of [b, a) original
  std::string verdict;         // the first unit that fails, if any
  std::size_t next_fresh = 0;
  TableReader table(*file_, h, block);
  // What the original held at [x, y): by the table for a whole block, by
  // the commit's edges where its write positions cut one, by the header
  // where the span's start does. False where nothing says.
  const auto original = [&](std::uint64_t x, std::uint64_t y,
                            std::uint64_t* sum) {
    if (x % fmt::kFileBlock == 0 &&
        (y - x == fmt::kFileBlock || y == h.file_size)) {
      return table.sum(x / fmt::kFileBlock, sum);
    }
    if (x == h.span_start && y == unit_end(x, h.file_size, {})) {
      *sum = h.start_edge;
      return true;
    }
    const auto e = std::find_if(
        c.edges.begin(), c.edges.end(),
        [x, y](const Edge& k) { return k.begin == x && k.end == y; });
    if (e == c.edges.end()) return false;
    *sum = e->sum;
    return true;
  };
  const auto fail = [&verdict](const std::string& why) {
    if (verdict.empty()) verdict = why;
    return true;  // read on: the file may yet be the original, whole
  };
  UnitSink pass(
      h.span_start, h.file_size, {b, a},
      [&](std::uint64_t x, std::uint64_t y, std::string_view bytes) {
        if (y <= a) running.update(bytes);
        if (y == b) at_b = running;
        if (y == a) at_a = running;
        if (y <= b) return true;  // final (invariant 3): the sums tell
        // Invariant 6: the original, where no batch wrote.
        std::uint64_t orig = 0;
        if (!original(x, y, &orig)) return fail(refusal::damaged(name, backup));
        const std::uint64_t sum = Checksum::of_long(bytes);
        if (sum == orig) return true;
        if (x >= a) return fail(refusal::further_along(name, backup));
        batch_original = false;
        if (void_redo) return true;
        // Invariant 4: the batch's range, each unit old or new.
        bool is_new = false;
        if (kind == Kind::kBlank) {
          is_new =
              bytes.find_first_not_of(dbfile::kSpace) == std::string_view::npos;
        } else {
          while (next_fresh < fresh.size() && fresh[next_fresh].begin < x) {
            ++next_fresh;
          }
          is_new = next_fresh < fresh.size() && fresh[next_fresh].begin == x &&
                   fresh[next_fresh].sum == sum;
        }
        return is_new || fail(refusal::mismatch(name, backup));
      });
  // The other reading of the same bytes: the file as it was before the
  // purge, every block original.
  UnitSink as_before(
      h.span_start, h.file_size, {},
      [&](std::uint64_t x, std::uint64_t y, std::string_view bytes) {
        std::uint64_t orig = 0;
        return original(x, y, &orig) && Checksum::of_long(bytes) == orig;
      });
  {
    bool whole = false;
    std::uint64_t read = h.span_start;
    Status st = os::read_each(
        file, h.span_start, h.file_size, block,
        [&](std::string_view piece) {
          (void)pass.write(piece.data(), piece.size());
          (void)as_before.write(piece.data(), piece.size());
          read += piece.size();
          progress.update(read);
        },
        &whole);
    if (!st.ok()) return st;
    if (!table.status().ok()) return table.status();
    if (!whole) return refuse(refusal::mismatch(name, backup));
  }
  // Every word of the table read, and it is the table the header sealed.
  if (!table.whole()) {
    if (!table.status().ok()) return table.status();
    return refuse(refusal::damaged(name, backup));
  }
  untouched_ = as_before.ok();
  restart_ = untouched_;
  redo_batch_ = false;
  never_began_ = false;
  if (untouched_) {
    // The purge begins again from the start (its first deleted record),
    // through this journal, which then goes.
    span_.reset();
  } else if (!verdict.empty()) {
    return refuse(verdict);
  } else if (!void_redo) {
    if (at_b.value() != c.span_before) {
      return refuse(refusal::mismatch(name, backup));
    }
    span_ = at_b;
    redo_batch_ = kind != Kind::kNone;
  } else if (at_b.value() == c.span_before && batch_original) {
    span_ = at_b;
    never_began_ = true;
  } else if (at_a.value() == c.span_after) {
    span_ = at_a;
  } else {
    return refuse(refusal::damaged(name, backup));
  }
  if (state_ == State::kFound) step(State::kProven, {State::kFound});
  return Status();
}

Status Journal::recover(File& file, Position* resume) {
  assert(state_ == State::kProven);
  if (restart_) {
    // A commit that says the purge stands at its start, the file as it
    // was, before a byte is written (invariant 4).
    Commit c;
    c.sequence = last_.sequence + 1;
    c.before = c.after = start();
    c.span_before = c.span_after = span_.value();
    state_ = State::kClean;
    Status st = put_commit(file, c);
    *resume = last_.after;
    return st;
  }
  if (never_began_) {
    // Where the last commit's batch began: it goes again from there.
    last_.after = last_.before;
    last_.span_after = last_.span_before;
    last_.redo = {};
  }
  step(State::kDirty, {State::kProven});
  *resume = last_.after;
  if (!redo_batch_) return Status();
  // The batch written again (invariant 5).
  return apply(file, &span_);
}

Status Journal::apply(File& file, Checksum* span) {
  const std::size_t block =
      std::max(tuning_.block_size, std::size_t{fmt::kFileBlock});
  AlignedSink aligned(file, last_.before.write, tuning_.writeback_chunk);
  SumSink summed(aligned, span);
  io::BufferedWriter out(summed, tuning_.block_size);
  const std::uint64_t n = last_.after.write - last_.before.write;
  Status st;
  switch (kind_of(last_)) {
    case Kind::kNone: return Status();
    case Kind::kBlank: out.fill(dbfile::kSpace, n); break;
    case Kind::kInPlace:
      st = move_records(file, last_.before.read, last_.after.read, block, out);
      break;
    case Kind::kJournaled: {
      fmt::SpaceRunDecoder decoder(n, out);
      bool whole = false;
      bool form = true;
      st = os::read_each(
          *file_, last_.redo.offset, last_.redo.offset + last_.redo.length,
          block,
          [&](std::string_view piece) {
            if (form) form = decoder.feed(piece.data(), piece.size());
          },
          &whole);
      // A failed write stops the decoder too: it keeps its own reason.
      if (st.ok()) st = out.status();
      if (st.ok() && (!whole || !form || !decoder.done())) {
        st = refuse("the journal's redo data is damaged");
      }
      break;
    }
  }
  if (st.ok()) st = out.flush();
  if (st.ok()) st = aligned.finish();
  return st;
}

std::unique_ptr<Journal::Batch> Journal::begin_journaled(
    std::uint64_t room, std::uint64_t enough_freed) {
  assert(state_ == State::kBirth || state_ == State::kBorn ||
         state_ == State::kClean || state_ == State::kDirty);
  const std::uint64_t offset =
      fmt::place_redo(header_, last_.redo, room, header_.batch_limit);
  return std::make_unique<Journaled>(*file_, offset, room, enough_freed,
                                     tuning_, &span_);
}

Status Journal::write_commit(const Commit& c) {
  Status st =
      file_->write_at(fmt::commit_at(c.sequence),
                      fmt::encode_commit(c, header_.nonce).data(), fmt::kBlock);
  if (st.ok()) st = file_->sync();
  if (st.ok()) last_ = c;
  return st;
}

Status Journal::put_commit(File& file, Commit c) {
  // What the file was given since its last flush is stored before a
  // commit makes it the past (invariant 4).
  if (state_ == State::kDirty) {
    Status st = file.sync();
    if (!st.ok()) return st;
    step(State::kClean, {State::kDirty});
  }
  // The pieces the write positions cut, while the batch's range is still
  // original: nothing of it is written before its commit.
  Status st = edges_of(file, c.before.write, header_.file_size,
                       {c.before.write, c.after.write}, &c.edges);
  if (!st.ok()) return st;
  if (state_ != State::kBirth) return write_commit(c);
  // The first commit goes into the journal being born, over commit 0, and
  // its redo data beside it: the flush that puts the journal in place
  // stores them too, so the first batch costs no flush of its own
  // (invariants 1 and 5 hold as for any later commit).
  st = mine(file_->write_at(fmt::commit_at(c.sequence),
                            fmt::encode_commit(c, header_.nonce).data(),
                            fmt::kBlock));
  if (st.ok()) st = be_born();
  if (st.ok()) last_ = c;
  return st;
}

Status Journal::commit(File& file, Batch& batch, const Position& after,
                       bool last) {
  Commit c;
  c.sequence = last_.sequence + 1;
  c.before = at();
  c.after = after;
  c.span_before = last_.span_after;
  // The last batch blanks the freed span too: its redo data holds it.
  if (last) {
    batch.out().fill(dbfile::kSpace, after.read - after.write);
    c.after.write = after.read;
  }
  bool journaled = false;
  // The redo data is flushed with the commit that names it (invariant 5).
  Status st = batch.store(&c.redo, &journaled);
  if (!st.ok()) return st;
  c.span_after = span_.value();
  st = put_commit(file, c);
  if (!st.ok()) return st;
  // Its bytes were summed as they were stored.
  step(State::kDirty, {State::kBorn, State::kClean});
  return apply(file, nullptr);
}

Status Journal::begin_in_place(File& file, const Position& after,
                               const Checksum& span,
                               std::unique_ptr<Batch>* batch) {
  assert(after.write - at().write <= header_.batch_limit + dbfile::kMaxRecord);
  Commit c;
  c.sequence = last_.sequence + 1;
  c.before = at();
  c.after = after;
  c.span_before = last_.span_after;
  c.span_after = span.value();
  const Position from = at();
  Status st = put_commit(file, c);
  if (!st.ok()) return st;
  span_ = span;
  step(State::kDirty, {State::kBorn, State::kClean});
  *batch =
      std::make_unique<InPlace>(file, from, after.write - from.write, tuning_);
  return Status();
}

Status Journal::end_in_place(Batch& batch) {
  Redo unused;
  bool journaled = false;
  return batch.store(&unused, &journaled);
}

Status Journal::blank(File& file) {
  Commit c;
  c.sequence = last_.sequence + 1;
  c.before = at();
  c.after = at();
  c.after.write = c.after.read;
  c.span_before = last_.span_after;
  Checksum blanked = span_;
  {
    io::NullSink null;
    SumSink summed(null, &blanked);
    io::BufferedWriter spaces(summed, tuning_.block_size);
    spaces.fill(dbfile::kSpace, c.after.write - c.before.write);
    Status st = spaces.flush();
    if (!st.ok()) return st;
  }
  c.span_after = blanked.value();
  Status st = put_commit(file, c);
  if (!st.ok()) return st;
  span_ = blanked;
  step(State::kDirty, {State::kBorn, State::kClean});
  return apply(file, nullptr);
}

Status Journal::remove() {
  if (state_ == State::kRemoved) return Status();
  if (state_ == State::kBirth) {
    // Never put in place: nothing of it is at its name.
    state_ = State::kRemoved;
    file_.reset();
    Status st = birth_->abandon();
    birth_.reset();
    return st;
  }
  state_ = State::kRemoved;
  Status st = file_->close();
  file_.reset();
  const Status removed = mine(fs_.remove(path_));
  st.update(removed);
  if (removed.ok()) st.update(mine(fs_.sync_directory_of(path_)));
  return st;
}

}  // namespace journal
