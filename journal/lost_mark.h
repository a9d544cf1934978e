// The mark that a purge leaves when it is interrupted and its journal is
// then lost, derived from the purge's own moves.
//
// Let r_1, r_2, ... be the records after the header (slots from 1), F
// the slot of the first one flagged deleted (none: past the end), and z
// the kept stream: the records not flagged deleted, in order (blank and
// spare slots are kept records too). A purge leaves slots 1..F-1 alone
// and writes z[F], z[F+1], ... over slots F, F+1, ...; by the time it has
// written slots up to j it has read past d deleted records, up to slot
// j + d. Killed there, its journal then lost, the file holds z[1..j]
// (nothing flagged deleted) and from slot j+1 on the old bytes, whose kept
// records up to slot j + d are the last ones it moved: z[j-K+1..j] again,
// K of them, with deleted records among them. A fresh purge keeps those K
// records twice. So at the seam j (before F, so z[1..j] are slots 1..j):
//
//   (a) z[j-K+1..j] == z[j+1..j+K]: the copies at once;
//   (b) z[j-K+1..j] == z[j+t+1..j+t+K], 1 <= t <= kMaxPieces: pieces
//       between them that match nothing. A write cut inside a slot leaves
//       one (the start of the next record moved, the rest of the old
//       one); where records were not 512 bytes apart the old bytes after
//       the seam are read from inside an old record, in 512-character
//       pieces until a LF ends one (the old records those pieces cover
//       are lost to the reading). So all but the last piece are 512
//       characters without a LF, and none is blank. The purge keeps the
//       K records twice and the pieces once: K counts what it keeps
//       twice (not the old copy a torn slot took the place of);
//   (c) killed while blanking the freed tail, z[j-K+1..j] == the last K
//       kept records of the file, with blank records (512 spaces written,
//       or the slots the tail held), then up to kMaxPieces pieces as in
//       (b), between them; the blank ones before F.
//
// K of a seam is the largest of these; a run whose first copy holds only
// blank records is no evidence (any file has runs of spare slots), nor
// one that is a shorter run repeated (one recipe ten times, a sparse
// file's zeros: a run of one). The mark is the largest K over all seams,
// the first seam on ties; plain before pieces at one seam. Four or
// more is the signature; 1-3 a possible one (a recipe or a short list
// entered twice). Records compare by their characters as the record
// stream reads them (CRs dropped) and whether they end in a LF.
//
// LostMark is fed every record in order. It keeps a 64-bit fingerprint
// of each of the last kRing kept records, and checkpoints: for each level
// l the last 3 + kMaxPieces / 2^l non-blank records whose count among the
// non-blank ones is a multiple of 2^l (each with its place in the file;
// those that may outlive the ring with their neighbours' fingerprints).
// A square of K records, K' of them not blank in its first copy, holds a
// checkpoint of level floor(log2 K') that is still kept when its copy
// arrives, past the pieces: each record is looked up among the
// checkpoints, and a match starts a run (a shift) that is traced back
// and followed on through the ring, or by reading the copies again from
// the file (page cache). Runs implied by a period being followed are not
// followed twice: their squares are judged with it. The best square is
// confirmed byte for byte in finish(), re-reading both copies (one that a
// fingerprint matched by chance is no mark). Memory: the ring (4 MiB) and
// a few kilobytes, whatever the file's size; a few far runs read with
// blocks of their own.
//
// Exact (as a search of every seam gives it) within the ring; past it
// (K above about kRing / 2 records) a first copy's blank records are
// taken as not blank, and at most kMaxRuns runs (kMaxFarRuns read from
// the file) are followed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbfile/record_stream.h"
#include "io/status.h"
#include "os/file.h"

namespace journal {

// Where the two copies lie.
struct Mark {
  // The shortest run that counts as the mark of a lost journal rather
  // than a possible one: a clean file may hold a recipe, or two or three,
  // stored twice in a row; four records twice in the same order it does
  // not get by typing, and a purge interrupted after four deleted
  // records or more leaves them.
  static constexpr std::uint64_t kSignatureRun = 4;

  // Records in each copy: those a fresh purge would keep twice.
  std::uint64_t run = 0;
  // Slots (1 for the first after the header) of the first copy's first
  // and last record, and of the second's (past the deleted records
  // among it).
  std::uint64_t first_begin_slot = 0;
  std::uint64_t first_end_slot = 0;
  std::uint64_t second_begin_slot = 0;
  std::uint64_t second_end_slot = 0;
  // The byte offset of the second copy's first record: where the old
  // copies begin.
  std::uint64_t second_begin = 0;
  // Records between the copies that match neither (a write cut short,
  // or pieces of records): how many, and the slot and offset of the first.
  bool torn = false;
  std::uint64_t pieces = 0;
  std::uint64_t torn_slot = 0;
  std::uint64_t torn_begin = 0;
  // Blank slots between the copies: a purge killed while it blanked the
  // freed tail (the second copy then ends the kept records).
  std::uint64_t blank_between = 0;

  bool signature() const { return run >= kSignatureRun; }
  // As the programs say it: "slots A-B are repeated at once in slots C-D".
  std::string where() const;
};

class LostMark {
 public:
  // Kept records whose fingerprints are kept, for runs traced and
  // followed without reading the file again (a power of two; tests make
  // it small, to reach the runs read from the file).
  static constexpr std::uint64_t kRing = std::uint64_t{1} << 18;
  // Neighbours' fingerprints kept at each checkpoint, either side: a far
  // match that does not reach them costs no read.
  static constexpr std::size_t kNeighbours = 16;
  // Runs followed at once, and those among them read from the file.
  static constexpr std::size_t kMaxRuns = 64;
  // Pieces taken between the copies (see above): a misaligned read
  // resynchronises at the first LF, which files in the CR LF form have in
  // every slot. More pieces than this are runs repeated apart.
  static constexpr std::uint64_t kMaxPieces = 8;
  static constexpr std::size_t kMaxFarRuns = 8;
  // The block a re-read uses.
  static constexpr std::size_t kReadBlock = std::size_t{64} * 1024;

  // `file` is the one the records come from; finish() and far runs read it
  // again.
  explicit LostMark(os::File& file, std::uint64_t ring = kRing);
  LostMark(const LostMark&) = delete;
  LostMark& operator=(const LostMark&) = delete;
  ~LostMark();

  // The stream's next record, from the first after the header on.
  void add(const dbfile::Record& rec);
  // True once no further record can change the mark: past the first
  // record flagged deleted, twice as many kept records read as came
  // before it, kMaxPieces and one more. A purge reads that far.
  bool settled() const;
  // The stream has ended (or is settled): decides the runs still open and
  // confirms the best byte for byte. Fails only if a read does.
  io::Status finish();
  // After finish(): the mark, if there is a run at all.
  const std::optional<Mark>& found() const { return mark_; }

  // The slot of the first record flagged deleted, or 0 before there is one.
  std::uint64_t first_deleted_slot() const { return first_deleted_; }
  // The most memory it has held, in bytes (for the benchmark).
  std::size_t peak_bytes() const { return peak_bytes_; }

 private:
  struct Checkpoint;
  struct Neighbours;
  struct Run;
  struct Best;
  class Rereader;
  struct Place {  // a record: its number in z, slot, first byte
    std::uint64_t z = 0;
    std::uint64_t slot = 0;
    std::uint64_t begin = 0;
  };

  bool in_ring(std::uint64_t z) const {
    return z >= 1 && z <= z_ && z_ - z < ring_;
  }
  // Where record `z` lies in the ring: below its size, which was allocated.
  std::size_t ring_index(std::uint64_t z) const {
    return static_cast<std::size_t>(z & mask_);
  }
  std::uint64_t fp(std::uint64_t z) const { return fps_[ring_index(z)]; }
  std::uint64_t prev_nonblank(std::uint64_t z) const {
    return prev_nb_[ring_index(z)];
  }
  static bool is_blank_fp(std::uint64_t f) { return (f & 1) != 0; }
  // 512 characters and no LF: what a misaligned read cuts.
  static bool is_cut_fp(std::uint64_t f) { return (f & 2) != 0; }
  bool pieces_at(std::uint64_t from, std::uint64_t to) const;

  void checkpoint(const dbfile::Record& rec, std::uint64_t f);
  void prune();
  // How many non-blank records a checkpoint of count nb is kept for.
  static std::uint64_t kept_for(std::uint64_t nb);
  void look_up(std::uint64_t f);
  bool implied(std::uint64_t shift, std::uint64_t c) const;
  void start(std::uint64_t shift, const Checkpoint& c);
  void follow(std::uint64_t f);
  void close(const Run& r, std::uint64_t b);
  void judge(std::uint64_t shift, std::uint64_t a, std::uint64_t b,
             bool exact_blanks, std::uint64_t period);
  bool primitive(std::uint64_t from, std::uint64_t n) const;
  void judge_tail();
  void offer(const Best& b);
  std::uint64_t trace_back(std::uint64_t shift, std::uint64_t a, bool* exact);
  Place anchor_for(std::uint64_t z) const;
  void note_memory();
  io::Status locate(const Best& b, Mark* m, bool* same);

  os::File& file_;
  std::uint64_t ring_;
  std::uint64_t mask_;
  std::unique_ptr<std::uint64_t[]> fps_;      // by z % kRing
  std::unique_ptr<std::uint64_t[]> prev_nb_;  // latest non-blank z <= it
  std::uint64_t z_ = 0;                       // kept records so far
  std::uint64_t nb_ = 0;                      // non-blank ones
  std::uint64_t slot_ = 0;
  std::uint64_t last_nonblank_ = 0;  // its z
  // How many records right before the latest have its fingerprint.
  std::uint64_t same_ = 0;
  std::uint64_t origin_ = 0;  // where the first record begins
  std::uint64_t first_deleted_ = 0;
  std::uint64_t before_deleted_ = 0;     // kept records before it (F - 1)
  std::vector<Checkpoint> checkpoints_;  // by z
  // Neighbours whose next[] waits for records, by checkpoint z.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Neighbours>>> unfilled_;
  std::size_t inserted_ = 0;           // since the last pruning
  std::vector<std::uint16_t> filter_;  // checkpoints by fingerprint bits
  std::vector<Run> runs_;
  std::unique_ptr<Best> best_;
  std::optional<Mark> mark_;
  io::Status status_;
  bool finished_ = false;
  std::size_t peak_bytes_ = 0;
};

}  // namespace journal
