#include "purge/journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>

#include "dbfile/layout.h"
#include "purge/checksum.h"

namespace purge {

using dbfile::File;
using dbfile::Status;

namespace {

constexpr std::uint64_t kBlock = 512;
constexpr std::uint64_t kSlot0 = 512;
constexpr std::uint64_t kRedoStart = 4096;
constexpr std::uint64_t kVersion = 2;
constexpr std::uint64_t kOldestVersion = 1;
// "SPJOURNL" and "SPCOMMIT" as little-endian words.
constexpr std::uint64_t kHeaderMagic = 0x4c4e52554f4a5053u;
constexpr std::uint64_t kCommitMagic = 0x54494d4d4f435053u;

// A block of little-endian words, the last one used a checksum of the
// ones before it.
class Words {
 public:
  Words() { std::memset(bytes_, 0, sizeof bytes_); }
  void set(std::size_t i, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) {
      bytes_[8 * i + static_cast<std::size_t>(b)] =
          static_cast<unsigned char>(v >> (8 * b));
    }
  }
  std::uint64_t get(std::size_t i) const {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) {
      v = (v << 8) | bytes_[8 * i + static_cast<std::size_t>(b)];
    }
    return v;
  }
  // Seals the first `n` words with a checksum in word n.
  void seal(std::size_t n) { set(n, sum(n)); }
  bool sealed(std::size_t n) const { return get(n) == sum(n); }
  char* data() { return reinterpret_cast<char*>(bytes_); }
  const char* data() const { return reinterpret_cast<const char*>(bytes_); }

 private:
  std::uint64_t sum(std::size_t n) const {
    return Checksum::of(std::string_view(data(), 8 * n));
  }
  unsigned char bytes_[kBlock];
};

Status read_block(File& file, std::uint64_t offset, Words* w, bool* whole) {
  std::size_t done = 0;
  while (done < kBlock) {
    std::size_t got = 0;
    const Status st =
        file.read_at(offset + done, w->data() + done, kBlock - done, &got);
    if (!st.ok()) return st;
    if (got == 0) break;
    done += got;
  }
  *whole = done == kBlock;
  return Status();
}

void put_position(Words& w, std::size_t i, const Position& p) {
  w.set(i, p.read);
  w.set(i + 1, p.write);
  w.set(i + 2, p.records);
  w.set(i + 3, p.dropped);
}

Position get_position(const Words& w, std::size_t i) {
  return {w.get(i), w.get(i + 1), w.get(i + 2), w.get(i + 3)};
}

// Commit words: magic, nonce, sequence, before (4), after (4), redo
// offset, length and checksum, then the seal.
constexpr std::size_t kCommitWords = 14;

std::uint64_t new_nonce() {
  std::random_device rd;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  return (std::uint64_t{rd()} << 32 ^ rd()) ^ now;
}

}  // namespace

Status owner_of(File& file, Owner* owner) {
  Status st = file.identify(&owner->identity);
  if (!st.ok()) return st;
  Words header;
  bool whole = false;
  st = read_block(file, 0, &header, &whole);
  if (!st.ok()) return st;
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(owner->identity.size, kBlock));
  owner->header_checksum = Checksum::of(std::string_view(header.data(), n));
  return Status();
}

Journal::Journal(dbfile::FileSystem& fs, std::string path,
                 std::unique_ptr<File> file)
    : fs_(fs), path_(std::move(path)), file_(std::move(file)) {}

Journal::~Journal() = default;

Status Journal::create(dbfile::FileSystem& fs, const std::string& path,
                       const Owner& owner, std::unique_ptr<Journal>* journal) {
  std::unique_ptr<File> made;
  Status st = fs.open(path, dbfile::OpenMode::kCreate, &made);
  if (!st.ok()) return st;
  std::unique_ptr<Journal> j(new Journal(fs, path, std::move(made)));
  j->nonce_ = new_nonce();
  j->version_ = kVersion;
  Words h;
  h.set(0, kHeaderMagic);
  h.set(1, kVersion);
  h.set(2, j->nonce_);
  h.set(3, owner.identity.device);
  h.set(4, owner.identity.inode);
  h.set(5, owner.identity.size);
  h.set(6, owner.header_checksum);
  h.seal(7);
  st = j->file_->write_at(0, h.data(), kBlock);
  *journal = std::move(j);
  return st;
}

Status Journal::open(dbfile::FileSystem& fs, const std::string& path,
                     const Owner& owner, std::unique_ptr<Journal>* journal,
                     Found* found) {
  std::unique_ptr<File> found_file;
  Status st = fs.open(path, dbfile::OpenMode::kUpdate, &found_file);
  if (!st.ok()) return st;
  std::unique_ptr<Journal> j(new Journal(fs, path, std::move(found_file)));
  st = j->file_->sync();
  if (st.ok()) st = fs.sync_directory_of(path);
  if (!st.ok()) return st;
  j->directory_synced_ = true;
  Words h;
  bool whole = false;
  st = read_block(*j->file_, 0, &h, &whole);
  if (!st.ok()) return st;
  *found = Found::kTorn;
  if (whole && h.get(0) == kHeaderMagic && h.sealed(7)) {
    j->nonce_ = h.get(2);
    j->version_ = h.get(1);
    const Owner bound{{h.get(3), h.get(4), h.get(5)}, h.get(6)};
    if (j->version_ < kOldestVersion || j->version_ > kVersion) {
      // Stored whole, so a purge may have begun: not ours to discard.
      *found = Found::kUnknown;
    } else if (!(bound == owner)) {
      *found = Found::kForeign;
    } else {
      st = j->read_commits(found);
    }
  }
  *journal = std::move(j);
  return st;
}

Status Journal::read_commits(Found* found) {
  *found = Found::kTorn;
  for (std::uint64_t slot = 0; slot < 2; ++slot) {
    Words w;
    bool whole = false;
    const Status st = read_block(*file_, kSlot0 + slot * kBlock, &w, &whole);
    if (!st.ok()) return st;
    if (!whole || w.get(0) != kCommitMagic || w.get(1) != nonce_ ||
        !w.sealed(kCommitWords)) {
      continue;
    }
    Commit c;
    c.sequence = w.get(2);
    c.before = get_position(w, 3);
    c.after = get_position(w, 7);
    c.redo = {w.get(11), w.get(12), w.get(13)};
    if (c.sequence % 2 != slot || c.sequence <= last_.sequence) continue;
    last_ = c;
    *found = Found::kCommit;
  }
  return Status();
}

Status Journal::redo_intact(bool* intact) {
  const Redo& r = last_.redo;
  *intact = true;
  if (r.length == 0) return Status();  // a batch written in place
  Checksum sum;
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  std::uint64_t done = 0;
  while (done < r.length) {
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(kPiece, r.length - done));
    std::size_t got = 0;
    const Status st = file_->read_at(r.offset + done, buf.get(), want, &got);
    if (!st.ok()) return st;
    if (got == 0) break;  // cut short: not whole
    sum.update(std::string_view(buf.get(), got));
    done += got;
  }
  *intact = done == r.length && sum.value() == r.checksum;
  return Status();
}

std::uint64_t Journal::place_redo(std::uint64_t n, std::uint64_t usual) const {
  const Redo& prior = last_.redo;
  if (prior.length == 0 || kRedoStart + n <= prior.offset) return kRedoStart;
  const std::uint64_t after_last =
      (prior.offset + prior.length + kBlock - 1) / kBlock * kBlock;
  return std::max(after_last, kRedoStart + usual);
}

Status Journal::commit(const Position& before, const Position& after,
                       const Redo& redo) {
  Commit c{last_.sequence + 1, before, after, redo};
  Words w;
  w.set(0, kCommitMagic);
  w.set(1, nonce_);
  w.set(2, c.sequence);
  put_position(w, 3, before);
  put_position(w, 7, after);
  w.set(11, redo.offset);
  w.set(12, redo.length);
  w.set(13, redo.checksum);
  w.seal(kCommitWords);
  Status st =
      file_->write_at(kSlot0 + (c.sequence % 2) * kBlock, w.data(), kBlock);
  if (st.ok()) st = file_->sync();
  // The journal's name must be stored before the file is first written.
  if (st.ok() && !directory_synced_) {
    st = fs_.sync_directory_of(path_);
    directory_synced_ = st.ok();
  }
  if (st.ok()) last_ = c;
  return st;
}

Status Journal::remove() {
  if (!file_) return Status();  // removed already
  Status st = file_->close();
  file_.reset();
  const Status removed = fs_.remove(path_);
  st.update(removed);
  if (removed.ok()) st.update(fs_.sync_directory_of(path_));
  return st;
}

}  // namespace purge
