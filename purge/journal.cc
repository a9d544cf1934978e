/*
 * Keeps a record on disk from which an interrupted purge can go on: a sealed header tied to one
 * database file, two commit slots written in turn, and a batch's kept bytes in encoded form. A
 * batch to be redone passes through store_redo and its writer's finish, then commit, which flushes
 * it, and then apply, which writes it to the database file. After an interruption, open loads the
 * last whole commit into last_; holds_what_it_left and redo_intact then check the database file
 * and the stored bytes against it. last_ also decides the next slot and which redo data must not
 * be overwritten.
 */
#include "purge/journal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>

#include "purge/journal_format.h"
#include "purge/redo_form.h"

namespace purge {

using dbfile::Checksum;
using dbfile::File;
using io::Culprit;
using io::Status;
namespace fmt = journal_format;

namespace {

// Calls on the wrapped file get this from JournalFile; calls on the file system, such as opening,
// removing or flushing the directory, do not pass through it and must be wrapped by hand.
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

// A block of little-endian words, sealed by the XXH3 of the ones before
// the seal.
class Words {
 public:
  // Zeroed, so that unused words reach the disk as zeros and, after a short read, the bytes past
  // its end read as zero.
  Words() { std::memset(bytes_, 0, sizeof bytes_); }
  void set(std::size_t i, std::uint64_t v) {
    for (std::size_t b = 0; b < fmt::kWord; ++b) {
      // Shifts rather than a copy of the integer keep the stored order the same on any host:
      // 0x0102 is stored as 02 01 and then six zeros.
      bytes_[fmt::kWord * i + b] = static_cast<unsigned char>(v >> (8 * b));
    }
  }
  std::uint64_t get(std::size_t i) const {
    std::uint64_t v = 0;
    for (std::size_t b = fmt::kWord; b-- > 0;) {
      v = (v << 8) | bytes_[fmt::kWord * i + b];
    }
    return v;
  }
  // Whether the first `got` bytes read are what the header's write may
  // leave when cut short: nothing, zeros, or bytes from its magic on.
  bool may_begin_header(std::size_t got) const {
    // Compares at most the magic's eight bytes: three bytes "SPJ" pass, "SPX" fails, and an empty
    // file passes because nothing is compared. From eight bytes on, the magic must be whole unless
    // all that was read is zero.
    Words magic;
    magic.set(fmt::header::kMagic, fmt::kHeaderMagic);
    const std::size_t n = std::min(got, fmt::kWord);
    return std::memcmp(bytes_, magic.bytes_, n) == 0 ||
           std::all_of(bytes_, bytes_ + got,
                       [](unsigned char b) { return b == 0; });
  }
  // Must come after every set() of a lower word, since it sums words 0 to `at` - 1. The header's
  // seal, at word 6, covers 48 bytes; a commit's, at word 16, covers 128.
  void seal(std::size_t at) { set(at, sum(at)); }
  bool sealed(std::size_t at) const { return get(at) == sum(at); }
  char* data() { return reinterpret_cast<char*>(bytes_); }
  const char* data() const { return reinterpret_cast<const char*>(bytes_); }

 private:
  std::uint64_t sum(std::size_t n) const {
    return Checksum::of(std::string_view(data(), fmt::kWord * n));
  }
  unsigned char bytes_[fmt::kBlock];
};

// Reads up to `n` bytes at `offset`; `*got` short only at the end.
Status read_fully(File& file, std::uint64_t offset, char* buf, std::size_t n,
                  std::size_t* got) {
  *got = 0;
  // One read may give fewer bytes than asked for, so it goes on until `n` are there or a read
  // gives none, which is the end of the file and no error.
  while (*got < n) {
    std::size_t k = 0;
    Status st = file.read_at(offset + *got, buf + *got, n - *got, &k);
    if (!st.ok()) return st;
    if (k == 0) break;
    *got += k;
  }
  return Status();
}

// A short block is reported through `*whole` with an ok status: a journal that ends after its
// header simply has no commits to read.
Status read_block(File& file, std::uint64_t offset, Words* w, bool* whole) {
  std::size_t got = 0;
  Status st = read_fully(file, offset, w->data(), fmt::kBlock, &got);
  *whole = got == fmt::kBlock;
  return st;
}

// Sums `n` bytes of `file` from `offset` into `sum`; `*whole` false if
// the file ends first.
Status sum_range(File& file, std::uint64_t offset, std::uint64_t n,
                 Checksum* sum, bool* whole) {
  constexpr std::size_t kPiece = std::size_t{256} * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(
      static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, n)));
  *whole = true;
  // Adds to whatever `sum` already holds, so the caller starts or resets it. With `n` of 600 KiB
  // the pieces are 256, 256 and 88 KiB; with 0, nothing is read and `*whole` stays true. Bytes
  // before an early end are still summed.
  while (n > 0) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, n));
    std::size_t got = 0;
    Status st = read_fully(file, offset, buf.get(), want, &got);
    if (!st.ok()) return st;
    sum->update(std::string_view(buf.get(), got));
    if (got < want) {
      *whole = false;
      break;
    }
    offset += got;
    n -= got;
  }
  return Status();
}

// `at` is the position's first word and the four fields are offsets from it: with kAfter, 7, the
// write position goes to word 8. get_position must mirror this.
void put_position(Words& w, std::size_t at, const Position& p) {
  w.set(at + fmt::commit::kRead, p.read);
  w.set(at + fmt::commit::kWrite, p.write);
  w.set(at + fmt::commit::kRecords, p.records);
  w.set(at + fmt::commit::kDropped, p.dropped);
}

Position get_position(const Words& w, std::size_t at) {
  return {w.get(at + fmt::commit::kRead), w.get(at + fmt::commit::kWrite),
          w.get(at + fmt::commit::kRecords), w.get(at + fmt::commit::kDropped)};
}

std::uint64_t new_nonce() {
  std::random_device rd;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  // Two draws fill the high and low halves. The clock is mixed in because the standard lets
  // random_device be a deterministic generator, which could give two journals the same nonce.
  return (std::uint64_t{rd()} << 32 ^ rd()) ^ now;
}

// Kept bytes, runs of spaces stored as their length, into the journal at
// `offset`: encoder, buffer, checksum, file.
class StoringRedo final : public Journal::RedoWriter {
 public:
  // The members are built in the order they are declared, each stage on a reference to the one
  // before it, so `sum_` and `sink_` must stay ahead of `summed_`, and `encoder_` last.
  StoringRedo(File& journal, std::uint64_t offset, const Journal::Io& io)
      : offset_(offset),
        sink_(journal, offset, io.writeback_chunk),
        summed_(sink_, &sum_),
        stored_(summed_, io.block),
        encoder_(stored_) {}
  Status write(const char* buf, std::size_t n) override {
    return encoder_.write(buf, n);
  }
  Status finish(Redo* redo) override {
    // The encoder must end its last piece before the buffer is flushed, and both must be done
    // before length and checksum are taken. The checksum is of the encoded bytes, so redo_intact
    // can check them without decoding. Nothing is synced here; commit does that.
    Status st = encoder_.finish();
    if (st.ok()) st = stored_.flush();
    *redo = {offset_, sink_.written(), sum_.value()};
    return st;
  }

 private:
  std::uint64_t offset_;
  dbfile::Checksum sum_;
  dbfile::FileSink sink_;
  SumSink summed_;
  io::BufferedWriter stored_;
  SpaceRunEncoder encoder_;
};

}  // namespace

Status binding_of(File& file, Binding* binding, std::uint64_t* links) {
  dbfile::FileFacts facts;
  Status st = file.facts(&facts);
  if (!st.ok()) return st;
  // `span_start` is left as it was: the file's facts do not tell it, and whoever creates a journal
  // must supply it.
  binding->size = facts.size;
  *links = facts.links;
  Checksum sum;
  bool whole = false;
  // A file shorter than a block is summed whole, so 100 bytes give a sum of 100 bytes.
  st = sum_range(file, 0, std::min<std::uint64_t>(facts.size, fmt::kBlock),
                 &sum, &whole);
  binding->header_sum = sum.value();
  return st;
}

Journal::Journal(dbfile::FileSystem& fs, std::string path,
                 std::unique_ptr<File> file, const Io& io)
    : fs_(fs),
      path_(std::move(path)),
      file_(std::make_unique<JournalFile>(std::move(file))),
      io_(io) {}

Journal::~Journal() = default;

Status Journal::create(dbfile::FileSystem& fs, const std::string& path,
                       const Binding& binding, const Io& io,
                       std::unique_ptr<Journal>* journal) {
  std::unique_ptr<File> made;
  Status st = fs.open(path, dbfile::OpenMode::kCreate, &made);
  if (!st.ok()) return mine(st);
  std::unique_ptr<Journal> j(new Journal(fs, path, std::move(made), io));
  j->nonce_ = new_nonce();
  j->binding_ = binding;
  Words h;
  h.set(fmt::header::kMagic, fmt::kHeaderMagic);
  h.set(fmt::header::kVersion, fmt::kVersion);
  h.set(fmt::header::kNonce, j->nonce_);
  h.set(fmt::header::kFileSize, binding.size);
  h.set(fmt::header::kHeaderSum, binding.header_sum);
  h.set(fmt::header::kSpanStart, binding.span_start);
  h.seal(fmt::header::kSeal);
  *journal = std::move(j);
  // The journal is handed over before the write, so the caller holds it, and can remove it, even
  // when the header could not be written.
  return (*journal)->file_->write_at(fmt::header::kAt, h.data(), fmt::kBlock);
}

Status Journal::open(dbfile::FileSystem& fs, const std::string& path,
                     const Io& io, std::unique_ptr<Journal>* journal,
                     Found* found) {
  std::unique_ptr<File> found_file;
  Status st = fs.open(path, dbfile::OpenMode::kUpdateOwn, &found_file);
  if (!st.ok()) return mine(st);
  std::unique_ptr<Journal> j(new Journal(fs, path, std::move(found_file), io));
  // Comes before any read: a commit seen only in the cache could be acted on and then vanish in a
  // power cut.
  st = j->file_->sync();
  if (st.ok()) st = mine(fs.sync_directory_of(path));
  if (!st.ok()) return st;
  j->directory_synced_ = true;
  Words h;
  std::size_t got = 0;
  st = read_fully(*j->file_, fmt::header::kAt, h.data(), fmt::kBlock, &got);
  if (!st.ok()) return st;
  const bool whole = got == fmt::kBlock;
  *found = Found::kTorn;
  if (!h.may_begin_header(got)) {
    // Something else at the journal's name (a file of the user's): not
    // ours to discard.
    *found = Found::kForeign;
  } else if (whole && h.get(fmt::header::kMagic) == fmt::kHeaderMagic) {
    // Tested before the seal, because the place of the seal is known only for this version.
    if (h.get(fmt::header::kVersion) != fmt::kVersion) {
      // Stored, so a purge may have begun: not ours to discard.
      *found = Found::kUnknown;
    } else if (h.sealed(fmt::header::kSeal)) {
      j->nonce_ = h.get(fmt::header::kNonce);
      j->binding_ = {h.get(fmt::header::kFileSize),
                     h.get(fmt::header::kHeaderSum),
                     h.get(fmt::header::kSpanStart)};
      st = j->read_commits(found);
    }
  }
  *journal = std::move(j);
  return st;
}

Status Journal::read_commits(Found* found) {
  namespace c = fmt::commit;
  *found = Found::kTorn;
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    Words w;
    bool whole = false;
    Status st = read_block(*file_, c::kAt + slot * fmt::kBlock, &w, &whole);
    if (!st.ok()) return st;
    // A slot never written, torn, or left by an earlier journal of the same name is skipped, not
    // treated as an error; the nonce tells the last kind.
    if (!whole || w.get(c::kMagic) != fmt::kCommitMagic ||
        w.get(c::kNonce) != nonce_ || !w.sealed(c::kSeal)) {
      continue;
    }
    Commit found_commit;
    found_commit.sequence = w.get(c::kSequence);
    found_commit.before = get_position(w, c::kBefore);
    found_commit.after = get_position(w, c::kAfter);
    found_commit.redo = {w.get(c::kRedoOffset), w.get(c::kRedoLength),
                         w.get(c::kRedoSum)};
    found_commit.span_before = w.get(c::kSpanSumBefore);
    found_commit.span_after = w.get(c::kSpanSumAfter);
    // A number must belong to its slot and exceed the best so far. With 4 in slot 0 and 5 in slot
    // 1, 5 wins; with 6 and 5, slot 0 is read first and 5 is then passed over. Number 0 is never
    // taken, as `last_` starts there.
    if (found_commit.sequence % 2 != slot ||
        found_commit.sequence <= last_.sequence) {
      continue;
    }
    last_ = found_commit;
    *found = Found::kCommit;
  }
  return Status();
}

Status Journal::holds_what_it_left(File& file, const Binding& binding,
                                   Checksum* span, bool* holds) {
  *holds = false;
  // `span_start` is not compared, as binding_of does not set it; the journal's own value is used
  // below.
  if (binding.size != binding_.size ||
      binding.header_sum != binding_.header_sum) {
    return Status();
  }
  const bool redo = last_.redo.length > 0;
  // With redo data, the write to the file may have been cut short, so bytes from `before.write` on
  // prove nothing. For a span from 512, `before.write` 2048 and `after.write` 4096, 1536 bytes are
  // summed with redo data and 3584 without.
  const std::uint64_t end = redo ? last_.before.write : last_.after.write;
  const std::uint64_t want = redo ? last_.span_before : last_.span_after;
  // Keeps the unsigned subtraction below from wrapping, and the read inside the file.
  if (end < binding_.span_start || end > binding_.size) return Status();
  span->reset();
  bool whole = false;
  Status st = sum_range(file, binding_.span_start, end - binding_.span_start,
                        span, &whole);
  *holds = st.ok() && whole && span->value() == want;
  return st;
}

Status Journal::redo_intact(bool* intact) {
  const Redo& r = last_.redo;
  *intact = true;
  if (r.length == 0) return Status();  // a batch written in place
  Checksum sum;
  bool whole = false;
  Status st = sum_range(*file_, r.offset, r.length, &sum, &whole);
  *intact = whole && sum.value() == r.checksum;
  return st;
}

std::unique_ptr<Journal::RedoWriter> Journal::store_redo(std::uint64_t n,
                                                         std::uint64_t usual) {
  // Anywhere but over the last commit's redo data, which may still be
  // needed.
  const Redo& prior = last_.redo;
  std::uint64_t at = fmt::kRedoStart;
  // The start of the area is used when the largest stored form of `n` bytes ends at or before the
  // prior data; otherwise the new data goes behind it.
  if (prior.length != 0 && at + stored_bound(n) > prior.offset) {
    const std::uint64_t after_last =
        (prior.offset + prior.length + fmt::kBlock - 1) / fmt::kBlock *
        fmt::kBlock;
    // Prior data at 4096 of 1000 bytes ends at 5096, rounded up to 5120. Starting no lower than
    // the usual bound leaves room at the front, so that the next batch of usual size fits there
    // again and the journal does not grow with each one.
    at = std::max(after_last, fmt::kRedoStart + stored_bound(usual));
  }
  return std::make_unique<StoringRedo>(*file_, at, io_);
}

// `span` must already hold the sum up to `before.write`, as holds_what_it_left leaves it; the
// decoded bytes carry it on to `after.write`. The source is the journal alone, so an interrupted
// apply can be repeated from the start.
Status Journal::apply(const Commit& c, File& file, Checksum* span) {
  dbfile::FileSink sink(file, c.before.write, io_.writeback_chunk);
  SumSink summed(sink, span);
  io::BufferedWriter out(summed, io_.block);
  Status st = decode_space_runs(*file_, c.redo.offset, c.redo.length,
                                c.after.write - c.before.write, out, io_.block);
  if (!st.ok()) return st;
  return out.flush();
}

Status Journal::commit(const Position& before, const Position& after,
                       const Redo& redo, std::uint64_t span_before,
                       std::uint64_t span_after) {
  namespace c = fmt::commit;
  const Commit next{last_.sequence + 1, before,    after, redo,
                    span_before,        span_after};
  Words w;
  w.set(c::kMagic, fmt::kCommitMagic);
  w.set(c::kNonce, nonce_);
  w.set(c::kSequence, next.sequence);
  put_position(w, c::kBefore, before);
  put_position(w, c::kAfter, after);
  w.set(c::kRedoOffset, redo.offset);
  w.set(c::kRedoLength, redo.length);
  w.set(c::kRedoSum, redo.checksum);
  w.set(c::kSpanSumBefore, span_before);
  w.set(c::kSpanSumAfter, span_after);
  w.seal(c::kSeal);
  // After commit 4, number 5 goes to slot 1, at byte 1024, and 4 stays whole at 512.
  Status st = file_->write_at(c::kAt + (next.sequence % 2) * fmt::kBlock,
                              w.data(), fmt::kBlock);
  // One flush covers the redo data and the commit block, which may reach the disk in either order;
  // redo_intact is there for a block that arrived without its data.
  if (st.ok()) st = file_->sync();
  // The journal's name must be stored before the file is first written.
  if (st.ok() && !directory_synced_) {
    st = mine(fs_.sync_directory_of(path_));
    directory_synced_ = st.ok();
  }
  // Moves on only when all is flushed. After a failure the next try uses the same number and slot,
  // so the last good commit is not overwritten.
  if (st.ok()) last_ = next;
  return st;
}

Status Journal::remove() {
  // Once removed, `file_` is null, and no method that reads or writes the journal may be called.
  if (!file_) return Status();  // removed already
  Status st = file_->close();
  file_.reset();
  // Tried even when closing failed, so that a finished purge does not leave its journal behind for
  // that reason.
  const Status removed = mine(fs_.remove(path_));
  st.update(removed);
  if (removed.ok()) st.update(mine(fs_.sync_directory_of(path_)));
  return st;
}

}  // namespace purge
