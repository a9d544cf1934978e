// Measures dblist, dbpurge and dbcheck against the cost of reading and
// rewriting the file with standard tools, and against the plain byte-at-a-time
// versions in this folder. Prints the figures, and each target beside the
// figure it is set for, with whether it holds; the exit status does not
// depend on them (shared machines are noisy).
//
// Each command runs as its own process, timed from its start to its exit,
// its start-up included. The commands take turns (one run of each, then the
// next round), and each figure is the best of the rounds, with the page
// cache warm. Every purge gets a fresh copy of its file, written and
// flushed to disk before the clock starts.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbfile/layout.h"
#include "dbfile/record_stream.h"
#include "journal/checksum.h"
#include "journal/lookup.h"
#include "journal/lost_mark.h"
#include "os/file.h"
#include "purge/backup.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "db_bench: %s: %s\n", what.c_str(),
               std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "db_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---- The files -----------------------------------------------------------

enum class Deleted { kSpread, kNone, kLastTenth, kFront };

constexpr std::size_t kChunk = 1 << 20;

void write_all(int fd, const char* p, std::size_t n, const std::string& what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die(what);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Clean pages: a later fsync must flush only what the command wrote.
void finish(int fd, const std::string& what) {
  if (::fsync(fd) != 0 || ::close(fd) != 0) die(what);
}

// Writes a header and `slots` records that keep to the layout: every
// third slot in the CR LF form, the others full; names of varying length;
// every tenth record flagged deleted (spread), none, every tenth of the
// last tenth only, or only the first record (every byte after it moves).
// Written a chunk at a time, so that this process stays small (its size would
// show in the figures of the processes it starts).
void make_file(const std::string& path, std::size_t slots, Deleted deleted) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(path);
  std::string out = "COCKTAIL DATABASE";
  out.resize(510, ' ');
  out += "\r\n";
  static const char* const kNames[] = {
      "Negroni", "Old Fashioned", "Daiquiri",  "Corpse Reviver No. 2 (classic)",
      "Gimlet",  "Last Word",     "Manhattan", "Sazerac"};
  for (std::size_t i = 1; i <= slots; ++i) {
    std::string rec = std::string(kNames[i % 8]) + " " + std::to_string(i);
    rec.resize(500, ' ');
    rec += i % 7 == 0 ? 'y' : 'n';
    rec += i % 5 == 0 ? 'y' : (i % 11 == 0 ? ' ' : 'n');
    bool drop = false;
    switch (deleted) {
      case Deleted::kSpread: drop = i % 10 == 0; break;
      case Deleted::kNone: break;
      case Deleted::kLastTenth:
        drop = i > slots - slots / 10 && i % 10 == 0;
        break;
      case Deleted::kFront: drop = i == 1; break;
    }
    rec += drop ? 'y' : 'n';
    if (i % 3 == 0) {
      rec.resize(510, '.');
      rec += "\r\n";
    } else {
      rec.resize(512, '.');
    }
    out += rec;
    if (out.size() >= kChunk) {
      write_all(fd, out.data(), out.size(), path);
      out.clear();
    }
  }
  write_all(fd, out.data(), out.size(), path);
  finish(fd, path);
}

// A fresh file (a new inode) with the bytes of `from`, flushed to disk.
void copy_file(const std::string& from, const std::string& to) {
  ::unlink(to.c_str());
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) die(from + " to " + to);
  std::vector<char> buf(kChunk);
  for (;;) {
    const ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die(from);
    if (r == 0) break;
    write_all(out, buf.data(), static_cast<std::size_t>(r), to);
  }
  ::close(in);
  finish(out, to);
}

bool same_file(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
}

// ---- Running and timing ----------------------------------------------------

struct Run {
  double seconds = 0;
};

// Starts `argv` in `dir` with standard input from `in` (a descriptor, or
// -1 to keep this process's), standard output to `out` (a descriptor, or
// -1 for the path `out_path`) and standard error to `err`, without copying
// this process (posix_spawn).
pid_t spawn_io(const std::string& dir, const std::vector<std::string>& argv,
               int in, int out, const std::string& out_path,
               const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&fa, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char* const* const env = environ;
  if (::chdir(dir.c_str()) != 0) die(dir);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    die("cannot start " + argv[0]);
  }
  return pid;
}

pid_t spawn(const std::string& dir, const std::vector<std::string>& argv,
            const std::string& out, const std::string& err) {
  return spawn_io(dir, argv, -1, -1, out, err);
}

// Waits for `pid` and returns its wait status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  return status;
}

// Waits for `pid`; fails the benchmark unless it exited with status 0.
void reap(pid_t pid, const std::string& what) {
  const int status = wait_for(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(what + " failed, status " + std::to_string(status));
  }
}

// True when `argv` run in `dir` exits with status 0 (an option that a
// program refuses ends in status 2).
bool succeeds(const std::string& dir, const std::vector<std::string>& argv) {
  const int status = wait_for(spawn(dir, argv, "/dev/null", "/dev/null"));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double since(const timespec& t0) {
  timespec t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  return static_cast<double>(t1.tv_sec - t0.tv_sec) +
         static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
}

// Runs `argv` in `dir` and times it from its start to its exit.
Run run(const std::string& dir, const std::vector<std::string>& argv,
        const std::string& out = "/dev/null") {
  timespec t0{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = spawn(dir, argv, out, "/dev/null");
  reap(pid, "'" + argv[0] + "' in " + dir);
  Run r;
  r.seconds = since(t0);
  return r;
}

// Runs `first | second` in `dir`, the second's output to /dev/null, and
// times it from the first's start to the later exit of the two.
Run run_pipe(const std::string& dir, const std::vector<std::string>& first,
             const std::vector<std::string>& second) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) die("pipe");
  timespec t0{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t a = spawn_io(dir, first, -1, p[1], "", "/dev/null");
  const pid_t b = spawn_io(dir, second, p[0], -1, "/dev/null", "/dev/null");
  ::close(p[0]);
  ::close(p[1]);
  reap(a, "'" + first[0] + "' in " + dir);
  reap(b, "'" + second[0] + "' in " + dir);
  Run r;
  r.seconds = since(t0);
  return r;
}

// The peak resident memory of `program` run in `dir`, in KiB, as
// /usr/bin/time reports it: a child of a small process, so that no size of
// this one shows in it.
// -1 when there is no /usr/bin/time.
long peak_kib(const std::string& dir, const std::string& program,
              const std::string& scratch) {
  if (::access("/usr/bin/time", X_OK) != 0) return -1;
  const std::string log = scratch + "/time.log";
  const pid_t pid =
      spawn(dir, {"/usr/bin/time", "-f", "%M", "-o", log, program}, "/dev/null",
            "/dev/null");
  reap(pid, "/usr/bin/time " + program);
  std::ifstream f(log);
  long kib = -1;
  f >> kib;
  return kib;
}

// The best time over all runs of one command.
struct Figure {
  double best = 1e300;
  void add(const Run& r) { best = std::min(best, r.seconds); }
};

// ---- The machine -----------------------------------------------------------

std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("model name", 0) == 0)
      return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

std::string fs_type(const std::string& dir) {
  struct statfs s {};
  if (::statfs(dir.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext2/3/4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%lx",
                    static_cast<unsigned long>(s.f_type));
      return buf;
    }
  }
}

// ---- The purge's running checksum

// Seconds for the running XXH3 the purge keeps over the bytes it makes
// final, on `bytes` bytes handed over as its writer hands them over (256
// KiB at a time): best of `runs`. In-process, as it runs in the purge.
double checksum_seconds(std::size_t bytes, int runs) {
  const std::size_t piece = std::size_t{256} * 1024;
  std::string buf(piece, ' ');
  for (std::size_t i = 0; i < piece; i += 512) buf[i] = 'x';
  double best = 1e9;
  std::uint64_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    timespec t0{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    journal::Checksum sum;
    for (std::size_t done = 0; done < bytes; done += piece) {
      sum.update(std::string_view(buf.data(), std::min(piece, bytes - done)));
    }
    sink ^= sum.value();
    best = std::min(best, since(t0));
  }
  if (sink == 1) std::printf(" ");  // keeps the sums from being dropped
  return best;
}

// ---- The journal looked for under another name

// Seconds that the check of the programs that only read takes on a file
// with no journal in a directory of 1,000 files, a few of them journals
// of other files: best of `runs`. In-process, as the programs make it.
double lookup_seconds(const std::string& scratch, int runs) {
  const std::string dir = scratch + "/lookup";
  ::mkdir(dir.c_str(), 0700);
  for (int i = 0; i < 1000; ++i) {
    const std::string name =
        dir + "/" +
        (i % 100 == 0 ? "other" + std::to_string(i) + ".dat-journal"
                      : "file" + std::to_string(i) + ".txt");
    std::ofstream(name) << std::string(i % 100 == 0 ? 2048 : 10, 'x');
  }
  std::ofstream(dir + "/sp.dat") << std::string(4096, ' ');
  os::FileSystem& fs = os::system_file_system();
  std::unique_ptr<os::File> file;
  if (!fs.open(dir + "/sp.dat", os::OpenMode::kRead, &file).ok()) {
    fail("cannot open " + dir + "/sp.dat");
  }
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    timespec t0{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    if (!journal::check_not_interrupted(fs, *file, dir + "/sp.dat").ok()) {
      fail("a journal found where there is none");
    }
    best = std::min(best, since(t0));
  }
  (void)file->close();
  return best;
}

// ---- The purge's look for a lost journal's mark, and its backup

// Seconds the purge's first pass takes over `path` (up to the first
// record deleted and as far past it as a run needs) with the look for the
// mark, and without it: best of `runs` each, in-process.
std::pair<double, double> mark_seconds(const std::string& path, int runs) {
  os::FileSystem& fs = os::system_file_system();
  std::unique_ptr<os::File> file;
  if (!fs.open(path, os::OpenMode::kRead, &file).ok()) {
    fail("cannot open " + path);
  }
  double with = 1e9, without = 1e9;
  for (int r = 0; r < runs; ++r) {
    for (const bool look : {true, false}) {
      timespec t0{};
      ::clock_gettime(CLOCK_MONOTONIC, &t0);
      dbfile::RecordReader reader(*file, dbfile::kHeaderSize);
      journal::LostMark mark(*file);
      dbfile::Record rec;
      while (reader.read(&rec)) {
        if (look) mark.add(rec);
        if (rec.deleted()) break;
      }
      while (look && !mark.settled() && reader.read(&rec)) mark.add(rec);
      if (look && !mark.finish().ok()) fail("cannot read " + path);
      if (look && mark.found() && mark.found()->signature()) {
        fail("the mark of a lost journal found in " + path);
      }
      (look ? with : without) = std::min(look ? with : without, since(t0));
    }
  }
  (void)file->close();
  return {with, without};
}

// ---- The lost journal's mark on every kind of file

// A file of `slots` records that keep to the layout, nothing deleted, the
// names repeating every `period` records (1: every record the same).
void make_repeating_file(const std::string& path, std::size_t slots,
                         std::size_t period) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(path);
  std::string out = "COCKTAIL DATABASE";
  out.resize(510, ' ');
  out += "\r\n";
  for (std::size_t i = 1; i <= slots; ++i) {
    std::string rec = "Cocktail no. " + std::to_string(i % period);
    rec.resize(500, ' ');
    rec += "nnn";
    rec.resize(512, '.');
    out += rec;
    if (out.size() >= kChunk) {
      write_all(fd, out.data(), out.size(), path);
      out.clear();
    }
  }
  write_all(fd, out.data(), out.size(), path);
  finish(fd, path);
}

// A file made as it is read, never stored: `slots` records, unique
// (period 0) or repeating every `period`, for the detector's memory at
// sizes the disk need not hold.
class MadeFile final : public os::File {
 public:
  MadeFile(std::uint64_t slots, std::uint64_t period)
      : slots_(slots), period_(period) {}
  io::Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                     std::size_t* got) override {
    const std::uint64_t size = (slots_ + 1) * dbfile::kSlotSize;
    *got = 0;
    while (*got < n && offset < size) {
      const std::uint64_t slot = offset / dbfile::kSlotSize;
      const std::string& s = slot_bytes(slot);
      const std::size_t at =
          static_cast<std::size_t>(offset % dbfile::kSlotSize);
      const std::size_t k = std::min(n - *got, dbfile::kSlotSize - at);
      std::memcpy(buf + *got, s.data() + at, k);
      *got += k;
      offset += k;
    }
    return {};
  }
  io::Status write_at(std::uint64_t, const char*, std::size_t) override {
    return io::Status::from_errno(EROFS);
  }
  io::Status sync() override { return {}; }
  io::Status touch() override { return {}; }
  io::Status lock(os::LockKind, const std::function<void()>&) override {
    return {};
  }
  io::Status facts(os::FileFacts* f) override {
    f->size = (slots_ + 1) * dbfile::kSlotSize;
    return {};
  }
  io::Status close() override { return {}; }

 private:
  const std::string& slot_bytes(std::uint64_t slot) {
    if (slot == cached_) return bytes_;
    cached_ = slot;
    bytes_ = slot == 0
                 ? "COCKTAIL DATABASE"
                 : "Cocktail no. " +
                       std::to_string(period_ == 0 ? slot : slot % period_);
    bytes_.resize(500, ' ');
    bytes_ += slot == 0 ? "   " : "nnn";
    bytes_.resize(dbfile::kSlotSize, '.');
    return bytes_;
  }
  std::uint64_t slots_, period_;
  std::uint64_t cached_ = ~std::uint64_t{0};
  std::string bytes_;
};

// The look for the mark over every record of `file`, as dbcheck makes it.
struct MarkPass {
  double seconds = 0;
  std::size_t peak_bytes = 0;
  std::uint64_t run = 0;  // the mark's, 0 for none
};

MarkPass mark_pass(os::File& file) {
  timespec t0{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  dbfile::RecordReader reader(file, dbfile::kHeaderSize);
  journal::LostMark mark(file);
  dbfile::Record rec;
  while (reader.read(&rec)) mark.add(rec);
  if (!reader.status().ok() || !mark.finish().ok()) fail("a read failed");
  MarkPass p;
  p.seconds = since(t0);
  p.peak_bytes = mark.peak_bytes();
  p.run = mark.found() ? mark.found()->run : 0;
  return p;
}

MarkPass mark_pass_of(const std::string& path, int runs) {
  os::FileSystem& fs = os::system_file_system();
  std::unique_ptr<os::File> file;
  if (!fs.open(path, os::OpenMode::kRead, &file).ok()) {
    fail("cannot open " + path);
  }
  MarkPass best;
  best.seconds = 1e9;
  for (int r = 0; r <= runs; ++r) {  // the first warms the cache
    const MarkPass p = mark_pass(*file);
    if (r > 0 && p.seconds < best.seconds) best = p;
  }
  (void)file->close();
  return best;
}

struct BackupRun {
  double seconds = 0;
  bool reflinked = false;
};

// Seconds that dbpurge's backup of `path` takes, whole and flushed, to
// `path`.bak: best of `runs`, in-process.
BackupRun backup_seconds(const std::string& path, int runs) {
  os::FileSystem& fs = os::system_file_system();
  std::unique_ptr<os::File> file;
  if (!fs.open(path, os::OpenMode::kRead, &file).ok()) {
    fail("cannot open " + path);
  }
  BackupRun best{1e9, false};
  for (int r = 0; r < runs; ++r) {
    timespec t0{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    bool reflinked = false;
    if (!purge::make_backup(fs, *file, path + ".bak", &reflinked).ok()) {
      fail("the backup of " + path + " failed");
    }
    best.seconds = std::min(best.seconds, since(t0));
    best.reflinked = reflinked;
  }
  (void)file->close();
  ::unlink((path + ".bak").c_str());
  return best;
}

// The words of a command's options, split at spaces.
std::vector<std::string> words(const std::string& options) {
  std::vector<std::string> out;
  std::stringstream s(options);
  std::string w;
  while (s >> w) out.push_back(w);
  return out;
}

// ---- Instructions per record
// -------------------------------------------------

// What callgrind counts for one run of `program` (dblist, say) with
// `options` in `dir`, or -1 without it.
long long callgrind_instructions(const std::string& program,
                                 const std::string& dir,
                                 const std::string& scratch,
                                 const std::string& options = "") {
  const std::string log = scratch + "/callgrind.log";
  std::vector<std::string> argv = {"valgrind", "--tool=callgrind",
                                   "--callgrind-out-file=/dev/null", program};
  for (const std::string& w : words(options)) argv.push_back(w);
  const pid_t pid = spawn(dir, argv, "/dev/null", log);
  reap(pid, "valgrind");
  std::ifstream f(log);
  std::string line;
  while (std::getline(f, line)) {
    const auto at = line.find("Collected :");
    if (at != std::string::npos) return std::atoll(line.c_str() + at + 11);
  }
  return -1;
}

// ---- Options ---------------------------------------------------------------

struct Options {
  std::string dblist, dbpurge, dbcheck, naive_list, naive_purge;
  // dblist built without the cursor's end check, to measure what it costs
  // (bench/CMakeLists.txt builds it); none: not measured.
  std::string unchecked_list;
  std::vector<std::string> formats;  // dblist's options that it accepts
  std::string dir;
  int runs = 5;
  std::vector<std::size_t> sizes = {1000, 100000, 1000000};
  bool loads = true;  // the sql export loaded by sqlite3 and psql
};

Options parse(int argc, char** argv) {
  Options o;
  const char* tmp = std::getenv("TMPDIR");
  o.dir = tmp != nullptr ? tmp : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--dblist")
      o.dblist = value();
    else if (a == "--dbpurge")
      o.dbpurge = value();
    else if (a == "--dbcheck")
      o.dbcheck = value();
    else if (a == "--naive-dblist")
      o.naive_list = value();
    else if (a == "--naive-dbpurge")
      o.naive_purge = value();
    else if (a == "--unchecked-dblist")
      o.unchecked_list = value();
    else if (a == "--dir")
      o.dir = value();
    else if (a == "--runs")
      o.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--no-loads")
      o.loads = false;
    else if (a == "--sizes") {
      o.sizes.clear();
      std::stringstream s(value());
      std::string n;
      while (std::getline(s, n, ','))
        o.sizes.push_back(
            static_cast<std::size_t>(std::strtoull(n.c_str(), nullptr, 10)));
    } else {
      fail(
          "usage: db_bench --dblist P --dbpurge P --dbcheck P "
          "--naive-dblist P --naive-dbpurge P [--unchecked-dblist P] "
          "[--dir TMP] [--runs N] [--sizes 1000,100000,1000000] "
          "[--no-loads]");
    }
  }
  if (o.dblist.empty() || o.dbpurge.empty() || o.dbcheck.empty() ||
      o.naive_list.empty() || o.naive_purge.empty()) {
    fail("all five programs must be given (see --help)");
  }
  return o;
}

std::string absolute(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) die(p);
  std::string s = r;
  std::free(r);
  return s;
}

// ---- The measurements
// --------------------------------------------------------

struct SizeResult {
  std::size_t slots = 0;
  std::map<std::string, Figure> fig;
  long list_peak_kib = 0;   // by /usr/bin/time
  long purge_peak_kib = 0;  // the largest of the four purges
  long check_peak_kib = 0;  // the larger of the two checks
};

// The ratio of two figures; not a number when one was not measured.
double ratio(SizeResult& r, const std::string& a, const std::string& b) {
  if (r.fig.count(a) == 0 || r.fig.count(b) == 0) return std::nan("");
  return r.fig[a].best / r.fig[b].best;
}

// The listing formats that the dblist under test accepts, by option.
std::vector<std::string> list_formats(const std::string& dblist,
                                      const std::string& dir) {
  std::vector<std::string> accepted;
  for (const char* option :
       {"--format=csv", "--format=json", "--format=sql",
        "--format=sql --dialect=sqlite", "--format=sql --dialect=postgresql"}) {
    std::vector<std::string> argv = {dblist};
    for (const std::string& w : words(option)) argv.push_back(w);
    if (succeeds(dir, argv)) accepted.push_back(option);
  }
  return accepted;
}

SizeResult measure(const Options& o, const std::string& root,
                   std::size_t slots) {
  const std::string base = root + "/" + std::to_string(slots);
  const std::string dirs[] = {base,           base + "/spread", base + "/none",
                              base + "/tail", base + "/front",  base + "/work"};
  for (const std::string& d : dirs) {
    if (::mkdir(d.c_str(), 0755) != 0) die(d);
  }
  const std::string sdir = base + "/spread";
  make_file(sdir + "/sp.dat", slots, Deleted::kSpread);
  make_file(base + "/none/sp.dat", slots, Deleted::kNone);
  make_file(base + "/tail/sp.dat", slots, Deleted::kLastTenth);
  make_file(base + "/front/sp.dat", slots, Deleted::kFront);
  const std::string work = base + "/work";
  const std::string work_file = work + "/sp.dat";

  // Both programs must agree with the plain versions, byte for byte.
  run(sdir, {o.dblist}, base + "/list.out");
  run(sdir, {o.naive_list}, base + "/naive.out");
  if (!same_file(base + "/list.out", base + "/naive.out")) {
    fail("dblist and the plain listing differ on " + std::to_string(slots) +
         " slots");
  }
  for (const char* variant : {"spread", "none", "tail", "front"}) {
    const std::string pristine = base + "/" + variant + "/sp.dat";
    copy_file(pristine, work_file);
    run(work, {o.naive_purge});
    copy_file(work_file, base + "/naive.dat");
    copy_file(pristine, work_file);
    run(work, {o.dbpurge});
    if (!same_file(work_file, base + "/naive.dat")) {
      fail("dbpurge and the plain purge differ on " + std::to_string(slots) +
           " slots, " + variant);
    }
  }
  for (const char* junk : {"/list.out", "/naive.out", "/naive.dat"})
    ::unlink((base + junk).c_str());

  struct Command {
    std::string name;
    std::string
        source;  // the directory whose sp.dat is copied to work/ first, or ""
    std::vector<std::string> argv;
    std::vector<std::string> pipe_to = {};  // a second command, argv's reader
    std::string in = {};  // where a command that only reads runs, if not sdir
  };
  std::vector<Command> commands = {
      {"dblist", "", {o.dblist}},
      {"dd read", "", {"dd", "if=sp.dat", "of=/dev/null", "bs=1M"}},
      {"wc -l", "", {"wc", "-l", "sp.dat"}},
      {"cat", "", {"cat", "sp.dat"}},
      {"naive dblist", "", {o.naive_list}},
      {"dbpurge 10%", sdir, {o.dbpurge}},
      {"dbpurge none", base + "/none", {o.dbpurge}},
      {"dbpurge tail", base + "/tail", {o.dbpurge}},
      {"dbpurge front", base + "/front", {o.dbpurge}},
      // The progress meter's cost: its looks at the clock and its lines
      // (to /dev/null, a line a second) against none at all.
      {"dbpurge 10% --progress", sdir, {o.dbpurge, "--progress"}},
      {"dbpurge 10% --no-progress", sdir, {o.dbpurge, "--no-progress"}},
      {"dd rewrite",
       sdir,
       {"dd", "if=sp.dat", "of=sp.dat", "bs=1M", "conv=notrunc,fsync"}},
      {"naive dbpurge", sdir, {o.naive_purge}},
      {"dblist | cat", "", {o.dblist}, {"cat"}},
      // dbcheck where the search for a lost journal's repeat has little to
      // do (every tenth record deleted) and where it keeps every record
      // (nothing deleted), each beside dblist on the same file.
      {"dbcheck", "", {o.dbcheck}},
      {"dbcheck none", "", {o.dbcheck}, {}, base + "/none"},
      {"dblist none", "", {o.dblist}, {}, base + "/none"},
      // The last slot alone: the slots before it read, not shown.
      {"dblist --slots=last",
       "",
       {o.dblist, "--slots=" + std::to_string(slots)}},
  };
  for (const std::string& option : o.formats) {
    std::vector<std::string> argv = {o.dblist};
    for (const std::string& w : words(option)) argv.push_back(w);
    commands.push_back({"dblist " + option, "", argv});
  }
  const auto one = [&](const Command& c) {
    if (!c.pipe_to.empty()) return run_pipe(sdir, c.argv, c.pipe_to);
    if (!c.in.empty()) return run(c.in, c.argv);
    if (c.source.empty()) return run(sdir, c.argv);
    copy_file(c.source + "/sp.dat", work_file);
    return run(work, c.argv);
  };

  SizeResult r;
  r.slots = slots;
  for (const Command& c : commands) one(c);  // warms the cache and the binaries
  for (int round = 0; round < o.runs; ++round) {
    for (const Command& c : commands) r.fig[c.name].add(one(c));
  }

  r.list_peak_kib = peak_kib(sdir, o.dblist, base);
  r.check_peak_kib = std::max(peak_kib(sdir, o.dbcheck, base),
                              peak_kib(base + "/none", o.dbcheck, base));
  for (const char* variant : {"spread", "none", "tail", "front"}) {
    copy_file(base + "/" + variant + "/sp.dat", work_file);
    r.purge_peak_kib =
        std::max(r.purge_peak_kib, peak_kib(work, o.dbpurge, base));
  }
  return r;
}

// ---- dbcheck on a hole ------------------------------------------------------

// dbcheck on a sparse file: a header, a hole of `slots` slots of NULs and
// a record. Each of the hole's slots holds the same findings; the report
// must stay a few lines and the program small, however long the hole.
struct HoleCheck {
  double seconds = 1e300;  // the best of the runs
  long lines = 0;
  long peak_kib = -1;
};

HoleCheck check_hole(const Options& o, const std::string& root,
                     std::size_t slots) {
  const std::string dir = root + "/hole";
  if (::mkdir(dir.c_str(), 0755) != 0) die(dir);
  const std::string path = dir + "/sp.dat";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(path);
  std::string header = "COCKTAIL DATABASE";
  header.resize(510, ' ');
  header += "\r\n";
  std::string rec = "Negroni";
  rec.resize(500, ' ');
  rec += "nnn";
  rec.resize(512, '.');
  write_all(fd, header.data(), header.size(), path);
  if (::lseek(fd, static_cast<off_t>((slots + 1) * 512), SEEK_SET) < 0)
    die(path);
  write_all(fd, rec.data(), rec.size(), path);
  finish(fd, path);

  // Status 1: there are findings.
  const auto found = [&](pid_t pid, const std::string& what) {
    const int status = wait_for(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      fail(what + " on a hole: status " + std::to_string(status));
    }
  };
  HoleCheck h;
  const std::string out = dir + "/check.out";
  for (int i = 0; i <= o.runs; ++i) {  // the first warms the cache
    timespec t0{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    found(spawn(dir, {o.dbcheck}, out, "/dev/null"), o.dbcheck);
    if (i > 0) h.seconds = std::min(h.seconds, since(t0));
  }
  std::ifstream report(out);
  std::string line;
  while (std::getline(report, line)) ++h.lines;
  if (::access("/usr/bin/time", X_OK) == 0) {
    const std::string log = dir + "/time.log";
    found(spawn(dir, {"/usr/bin/time", "-f", "%M", "-o", log, o.dbcheck},
                "/dev/null", "/dev/null"),
          "/usr/bin/time " + o.dbcheck);
    // After a line saying that the command exited with status 1.
    std::ifstream f(log);
    while (std::getline(f, line)) {
      if (!line.empty() &&
          line.find_first_not_of("0123456789") == std::string::npos) {
        h.peak_kib = std::atol(line.c_str());
      }
    }
  }
  ::unlink(path.c_str());
  return h;
}

// ---- The sql export loaded by sqlite3 and by psql ----------------------

// Where `program` lies on PATH, or "" where it does not.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The newest PostgreSQL server's programs (Debian's layout), or "".
std::string postgres_bindir() {
  const std::string base = "/usr/lib/postgresql";
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return "";
  std::string best;
  int best_version = -1;
  while (const dirent* e = ::readdir(d)) {
    const int version = std::atoi(e->d_name);
    const std::string bin = base + "/" + e->d_name + "/bin";
    if (version > best_version &&
        ::access((bin + "/initdb").c_str(), X_OK) == 0) {
      best_version = version;
      best = bin;
    }
  }
  ::closedir(d);
  return best;
}

// Runs `argv` in `dir` with standard input from the file `in`, output to
// /dev/null, and times it; it must exit with status 0.
Run run_with_input(const std::string& dir, const std::vector<std::string>& argv,
                   const std::string& in) {
  const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(in);
  timespec t0{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = spawn_io(dir, argv, fd, -1, "/dev/null", dir + "/load.err");
  ::close(fd);
  reap(pid, "'" + argv[0] + "' < " + in + " (see " + dir + "/load.err)");
  Run r;
  r.seconds = since(t0);
  return r;
}

// A PostgreSQL server of the bench's own, on a socket in a scratch
// directory (as the user postgres when run as root: initdb refuses root).
class Postgres {
 public:
  bool start(const std::string& tmp) {
    const std::string bin = postgres_bindir();
    if (bin.empty() || on_path("psql").empty()) return false;
    std::vector<std::string> as;
    uid_t owner = ::getuid();
    gid_t group = ::getgid();
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr || on_path("runuser").empty()) return false;
      as = {"runuser", "-u", "postgres", "--"};
      owner = pw->pw_uid;
      group = pw->pw_gid;
    }
    std::string templ = tmp + "/dbbench-pg.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) die("mkdtemp in " + tmp);
    dir_ = templ;
    if (::chown(dir_.c_str(), owner, group) != 0) die(dir_);
    as_ = as;
    bin_ = bin;
    std::vector<std::string> init = as;
    for (const std::string& w :
         {bin + "/initdb", std::string("-D"), dir_ + "/data", std::string("-A"),
          std::string("trust"), std::string("-U"), std::string("bench"),
          std::string("-E"), std::string("UTF8"), std::string("--locale=C")}) {
      init.push_back(w);
    }
    if (!succeeds(dir_, init)) return false;
    std::vector<std::string> ctl = as;
    for (const std::string& w :
         {bin + "/pg_ctl", std::string("-D"), dir_ + "/data", std::string("-o"),
          "-k " + dir_ + " -c listen_addresses=''", std::string("-l"),
          dir_ + "/log", std::string("-w"), std::string("start")}) {
      ctl.push_back(w);
    }
    if (!succeeds(dir_, ctl)) return false;
    ::setenv("PGHOST", dir_.c_str(), 1);
    ::setenv("PGUSER", "bench", 1);
    ::setenv("PGDATABASE", "postgres", 1);
    running_ = true;
    return true;
  }
  ~Postgres() {
    if (running_) {
      std::vector<std::string> ctl = as_;
      for (const std::string& w :
           {bin_ + "/pg_ctl", std::string("-D"), dir_ + "/data",
            std::string("-m"), std::string("fast"), std::string("stop")}) {
        ctl.push_back(w);
      }
      (void)succeeds(dir_, ctl);
    }
    if (!dir_.empty()) {
      const std::string cleanup = "rm -rf '" + dir_ + "'";
      if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "db_bench: could not remove %s\n", dir_.c_str());
    }
  }

 private:
  std::string dir_, bin_;
  std::vector<std::string> as_;
  bool running_ = false;
};

// Load times of the sql export of `slots` slots, by tool and dialect, in
// seconds; absent where the tool is missing or cannot load the dialect.
struct Loads {
  std::map<std::string, double> sqlite3, psql;  // by dialect option
};

// The dialects, by the option that asks for each ("" the default).
const char* const kDialects[] = {"", "--dialect=sqlite",
                                 "--dialect=postgresql"};

Loads measure_loads(const Options& o, const std::string& root,
                    const std::string& db) {
  Loads loads;
  const std::string dir = root + "/loads";
  if (::mkdir(dir.c_str(), 0755) != 0) die(dir);
  std::map<std::string, std::string> scripts;
  for (const char* dialect : kDialects) {
    const std::string script =
        dir + "/load" + (dialect[0] != '\0' ? dialect + 9 : "") + ".sql";
    std::vector<std::string> argv = {o.dblist, "--format=sql",
                                     "--output=" + script, db};
    if (dialect[0] != '\0') argv.insert(argv.begin() + 2, dialect);
    run(dir, argv);
    scripts[dialect] = script;
  }
  // Two runs of each but the slowest, the best kept: the first warms the
  // caches.
  const auto best_of = [](int n, const auto& once) {
    double best = 1e300;
    for (int i = 0; i < n; ++i) best = std::min(best, once());
    return best;
  };
  if (!on_path("sqlite3").empty()) {
    const std::string file = dir + "/bench.sqlite";
    for (const char* dialect : {"", "--dialect=sqlite"}) {
      loads.sqlite3[dialect] = best_of(2, [&] {
        ::unlink(file.c_str());
        return run_with_input(dir, {"sqlite3", file}, scripts[dialect]).seconds;
      });
    }
    ::unlink(file.c_str());
  }
  Postgres server;
  if (server.start(o.dir)) {
    for (const char* dialect : kDialects) {
      // One INSERT a row takes minutes: run once.
      loads.psql[dialect] = best_of(dialect[0] == '\0' ? 1 : 2, [&] {
        run(dir, {"psql", "-X", "-q", "-c", "DROP TABLE IF EXISTS records"});
        return run(dir, {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f",
                         scripts[dialect]})
            .seconds;
      });
    }
  }
  return loads;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  o.dblist = absolute(o.dblist);
  o.dbpurge = absolute(o.dbpurge);
  o.dbcheck = absolute(o.dbcheck);
  o.naive_list = absolute(o.naive_list);
  o.naive_purge = absolute(o.naive_purge);
  if (!o.unchecked_list.empty()) o.unchecked_list = absolute(o.unchecked_list);

  std::string templ = o.dir + "/dbbench.XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) die("mkdtemp in " + o.dir);
  const std::string root = absolute(templ);  // the commands run elsewhere

  utsname u{};
  ::uname(&u);
  std::printf("machine: %s, %ld processors; kernel %s %s; files on %s (%s)\n",
              cpu_model().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), u.sysname,
              u.release, fs_type(root).c_str(), root.c_str());
  std::printf(
      "each figure: best of %d rounds, whole process, page cache warm\n\n",
      o.runs);
  std::fflush(stdout);

  // The listing formats are another branch's work: measured only where
  // dblist accepts them.
  const std::string probe = root + "/probe";
  if (::mkdir(probe.c_str(), 0755) != 0) die(probe);
  make_file(probe + "/sp.dat", 10, Deleted::kSpread);
  o.formats = list_formats(o.dblist, probe);

  std::vector<SizeResult> results;
  for (std::size_t slots : o.sizes) {
    std::printf("measuring %zu slots...\n", slots);
    std::fflush(stdout);
    results.push_back(measure(o, root, slots));
  }

  std::printf("\nseconds (best)\n");
  const char* const kTimed[] = {
      "dblist",        "dd read",     "wc -l",         "cat",
      "naive dblist",  "dbpurge 10%", "dbpurge none",  "dbpurge tail",
      "dbpurge front", "dd rewrite",  "naive dbpurge", "dblist | cat"};
  std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "slots",
              "dblist", "dd read", "wc -l", "cat", "naive ls", "purge10%",
              "purge 0", "purge tl", "purge fr", "dd rewr", "naive pg",
              "ls|cat");
  for (SizeResult& r : results) {
    std::printf("%10zu", r.slots);
    for (const char* n : kTimed) std::printf(" %9.4f", r.fig[n].best);
    std::printf("\n");
  }
  for (const char* n :
       {"dbcheck", "dbcheck none", "dblist none", "dbpurge 10% --progress",
        "dbpurge 10% --no-progress"}) {
    std::printf("%-26s", n);
    for (SizeResult& r : results)
      std::printf(" %zu: %.4f", r.slots, r.fig[n].best);
    std::printf("\n");
  }
  for (const std::string& option : o.formats) {
    std::printf("%-26s", ("dblist " + option).c_str());
    for (SizeResult& r : results)
      std::printf(" %zu: %.4f", r.slots, r.fig["dblist " + option].best);
    std::printf("\n");
  }

  // The sql export of 1,000,000 slots loaded, each dialect by each tool
  // that takes it.
  Loads loads;
  const auto dialects_accepted =
      std::find(o.formats.begin(), o.formats.end(),
                "--format=sql --dialect=postgresql") != o.formats.end();
  if (o.loads && dialects_accepted &&
      std::find(o.sizes.begin(), o.sizes.end(), 1000000) != o.sizes.end()) {
    std::printf("\nloading the sql export of 1000000 slots...\n");
    std::fflush(stdout);
    loads = measure_loads(o, root, root + "/1000000/spread/sp.dat");
    const auto seconds = [](const std::map<std::string, double>& m,
                            const char* dialect) {
      char buf[16] = "n/a";
      const auto it = m.find(dialect);
      if (it != m.end()) std::snprintf(buf, sizeof buf, "%.3f", it->second);
      return std::string(buf);
    };
    std::printf(
        "\nloads of 1,000,000 slots, seconds (sqlite3 db <script into a new "
        "file; psql -f script, a server of the bench's own)\n");
    std::printf("  %-24s %9s %9s\n", "script", "sqlite3", "psql");
    for (const char* dialect : kDialects) {
      std::printf("  %-24s %9s %9s\n",
                  dialect[0] != '\0' ? dialect : "(default)",
                  seconds(loads.sqlite3, dialect).c_str(),
                  seconds(loads.psql, dialect).c_str());
    }
  }

  std::printf("\nratios\n");
  std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "slots",
              "ls/dd", "ls/wc", "naive/ls", "pg/ddw", "pg0/ddw", "pgtl/ddw",
              "pgfr/ddw", "naive/pg", "ls/cat", "pg0/cat", "ls|cat/ls");
  for (SizeResult& r : results) {
    std::printf(
        "%10zu %9.3f %9.3f %9.1f %9.3f %9.3f %9.3f %9.3f %9.1f %9.3f %9.3f "
        "%9.3f\n",
        r.slots, ratio(r, "dblist", "dd read"), ratio(r, "dblist", "wc -l"),
        ratio(r, "naive dblist", "dblist"),
        ratio(r, "dbpurge 10%", "dd rewrite"),
        ratio(r, "dbpurge none", "dd rewrite"),
        ratio(r, "dbpurge tail", "dd rewrite"),
        ratio(r, "dbpurge front", "dd rewrite"),
        ratio(r, "naive dbpurge", "dbpurge 10%"), ratio(r, "dblist", "cat"),
        ratio(r, "dbpurge none", "cat"), ratio(r, "dblist | cat", "dblist"));
  }

  std::printf("\npeak resident memory, MiB\n");
  std::printf("%10s %9s %9s %9s\n", "slots", "dblist", "dbpurge", "dbcheck");
  const auto mib = [](long kib) {
    char buf[16];
    if (kib < 0) return std::string("n/a");
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(kib) / 1024);
    return std::string(buf);
  };
  for (SizeResult& r : results) {
    std::printf("%10zu %9s %9s %9s\n", r.slots, mib(r.list_peak_kib).c_str(),
                mib(r.purge_peak_kib).c_str(), mib(r.check_peak_kib).c_str());
  }

  // What the running checksum costs a purge of 1,000,000 slots: at most
  // every byte of the file is summed once.
  double checksum_share = std::nan("");
  for (SizeResult& r : results) {
    if (r.slots != 1000000) continue;
    const double checksum =
        checksum_seconds(std::size_t{1000000} * 512, o.runs);
    checksum_share = checksum / r.fig["dbpurge 10%"].best;
    std::printf(
        "\nrunning checksum (XXH3) of a purge of 1,000,000 slots (512 MB, "
        "256 KiB at a time): %.4f s, %.1f GB/s, %.1f%% of dbpurge 10%%\n",
        checksum, 0.512 / checksum, 100 * checksum_share);
  }

  // The look for the mark where it reads the most (the deleted records
  // in the last tenth), against that purge; the backup against cp and a
  // flush of the copy (a backup not on the disk is none).
  double mark_share = std::nan(""), backup_ratio = std::nan(""),
         reflink_ms = std::nan(""), mark_ratio = std::nan("");
  std::size_t mark_peak = 0;
  for (SizeResult& r : results) {
    if (r.slots != 1000000) continue;
    const std::string dir = root + "/1000000";
    const auto [with, without] = mark_seconds(dir + "/tail/sp.dat", o.runs);
    // The purge makes it a pass of its own, only when it is to remove
    // records: all of `with` is its cost.
    mark_share = with / r.fig["dbpurge tail"].best;
    std::printf(
        "\nthe purge's look for a lost journal's mark, 1,000,000 slots, "
        "deleted in the last tenth: %.4f s (the same records only read: "
        "%.4f s): %.1f%% of dbpurge\n",
        with, without, 100 * mark_share);
    // The detector over every record, beside dblist on the same file:
    // unique records, one record throughout, a cycle of 64.
    std::printf(
        "\nthe lost journal's mark over every record, 1,000,000 slots "
        "(target: at most 2 x dblist):\n");
    for (const auto& [name, period] :
         {std::pair<const char*, std::size_t>{"unique", 0},
          {"identical", 1},
          {"64-record cycle", 64}}) {
      std::string fdir = dir + "/none";
      if (period != 0) {
        fdir = dir + "/period" + std::to_string(period);
        if (::mkdir(fdir.c_str(), 0755) != 0 && errno != EEXIST) die(fdir);
        make_repeating_file(fdir + "/sp.dat", 1000000, period);
      }
      const MarkPass m = mark_pass_of(fdir + "/sp.dat", o.runs);
      Figure list;
      run(fdir, {o.dblist});
      for (int i = 0; i < o.runs; ++i) list.add(run(fdir, {o.dblist}));
      const double share = m.seconds / list.best;
      mark_ratio = std::isnan(mark_ratio) ? share : std::max(mark_ratio, share);
      std::printf(
          "  %-16s %.4f s, dblist %.4f s, 2 x dblist %.4f s: %.2f x dblist "
          "(mark of %llu records)\n",
          name, m.seconds, list.best, 2 * list.best, share,
          static_cast<unsigned long long>(m.run));
      if (period != 0) ::unlink((fdir + "/sp.dat").c_str());
    }
    std::printf(
        "the lost journal's mark's peak memory (target: at most 16 MiB):\n");
    for (const std::uint64_t n :
         {std::uint64_t{1000000}, std::uint64_t{4000000}}) {
      for (const std::uint64_t period :
           {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{64}}) {
        MadeFile made(n, period);
        const MarkPass m = mark_pass(made);
        mark_peak = std::max(mark_peak, m.peak_bytes);
        std::printf("  %llu slots, %s: %.2f MiB\n",
                    static_cast<unsigned long long>(n),
                    period == 0   ? "unique"
                    : period == 1 ? "identical"
                                  : "64-record cycle",
                    static_cast<double>(m.peak_bytes) / (1 << 20));
      }
    }
    const BackupRun b = backup_seconds(dir + "/spread/sp.dat", o.runs);
    double cp = 1e9;
    for (int i = 0; i < o.runs; ++i) {
      cp = std::min(cp,
                    run(dir + "/spread",
                        {"sh", "-c", "cp sp.dat sp.dat.cp && sync sp.dat.cp"})
                        .seconds);
    }
    ::unlink((dir + "/spread/sp.dat.cp").c_str());
    if (b.reflinked) {
      reflink_ms = 1000 * b.seconds;
      std::printf("dbpurge --backup by reflink: %.2f ms\n", reflink_ms);
    } else {
      backup_ratio = b.seconds / cp;
      std::printf(
          "dbpurge --backup by copy (no reflinks on %s): %.4f s, cp and sync "
          "%.4f s\n",
          fs_type(dir).c_str(), b.seconds, cp);
    }
  }

  constexpr std::size_t kHole = 1000000;
  const HoleCheck hole = check_hole(o, root, kHole);
  char hole_peak[32] = "n/a";
  if (hole.peak_kib >= 0) {
    std::snprintf(hole_peak, sizeof hole_peak, "%.1f MiB",
                  static_cast<double>(hole.peak_kib) / 1024);
  }
  std::printf(
      "\ndbcheck on a hole of 1,000,000 slots (a sparse file of 512 MB): "
      "%.4f s, %ld lines, peak %s\n",
      hole.seconds, hole.lines, hole_peak);

  const double lookup = lookup_seconds(root, o.runs);
  std::printf(
      "\njournal looked for in a directory of 1,000 files (10 journals of "
      "other files): %.3f ms\n",
      1000 * lookup);

  // Instructions per record, by callgrind's count (deterministic).
  const auto has = [&](std::size_t n) {
    return std::find(o.sizes.begin(), o.sizes.end(), n) != o.sizes.end();
  };
  double per_record = std::nan("");
  if (has(100000)) {
    const long long big =
        callgrind_instructions(o.dblist, root + "/100000/spread", root);
    if (big < 0) {
      std::printf("\ninstructions per record: valgrind not available\n");
    } else {
      per_record = static_cast<double>(big) / 100000.0;
      std::printf(
          "\ninstructions per record of dblist on 100,000 slots: %.1f "
          "(whole run, start-up included)\n",
          per_record);
      if (has(1000)) {
        const long long small =
            callgrind_instructions(o.dblist, root + "/1000/spread", root);
        if (small >= 0) {
          std::printf(
              "  per additional record (100,000 slots less 1,000): %.1f\n",
              static_cast<double>(big - small) / 99000.0);
        }
      }
    }
  }

  // What the cursor's end check (io/cursor.h) costs the listing and each
  // export that writes through it, by instructions with it and without.
  double check_cost = std::nan("");
  if (has(100000) && !o.unchecked_list.empty() && !std::isnan(per_record)) {
    std::printf(
        "\nthe cursor's end check, dblist on 100,000 slots, instructions "
        "with it / without it:\n");
    for (const char* option :
         {"", "--format=csv", "--format=json", "--format=sql",
          "--format=sql --dialect=postgresql"}) {
      if (option[0] != '\0' && std::find(o.formats.begin(), o.formats.end(),
                                         option) == o.formats.end()) {
        continue;
      }
      const std::string dir = root + "/100000/spread";
      const long long with =
          callgrind_instructions(o.dblist, dir, root, option);
      const long long without =
          callgrind_instructions(o.unchecked_list, dir, root, option);
      if (with < 0 || without <= 0) continue;
      const double r = static_cast<double>(with) / static_cast<double>(without);
      std::printf("  %-36s %lld / %lld = %.4f\n",
                  option[0] != '\0' ? option : "(the listing)", with, without,
                  r);
      check_cost = std::isnan(check_cost) ? r : std::max(check_cost, r);
    }
  }

  // What the progress meter costs a purge, by instructions with it shown
  // (--progress: a look at the clock every MiB, and under callgrind, slow,
  // a line a second into the log) and with none, each on a fresh copy;
  // steadier than the seconds, in which the disk's flushes vary more than
  // that.
  double meter_cost = std::nan("");
  if (has(100000) && !std::isnan(per_record)) {
    const std::string dir = root + "/100000";
    long long count[2] = {-1, -1};
    const char* const kWith[2] = {"--progress", "--no-progress"};
    for (int i = 0; i < 2; ++i) {
      copy_file(dir + "/spread/sp.dat", dir + "/work/sp.dat");
      count[i] =
          callgrind_instructions(o.dbpurge, dir + "/work", root, kWith[i]);
    }
    if (count[0] >= 0 && count[1] > 0) {
      meter_cost =
          static_cast<double>(count[0]) / static_cast<double>(count[1]);
      std::printf(
          "\nthe progress meter, dbpurge on 100,000 slots, every tenth "
          "deleted, instructions shown / none: %lld / %lld = %.4f\n",
          count[0], count[1], meter_cost);
    }
  }

  // Each target beside its figure. A figure of a size that was not
  // measured, or of an option dblist refuses, is n/a.
  const auto at = [&](std::size_t slots) -> SizeResult* {
    for (SizeResult& r : results) {
      if (r.slots == slots) return &r;
    }
    return nullptr;
  };
  const auto nan = std::nan("");
  const auto figure = [&](std::size_t slots, const char* a, const char* b) {
    SizeResult* r = at(slots);
    return r == nullptr ? nan : ratio(*r, a, b);
  };
  long list_peak = -1, purge_peak = -1, check_peak = -1;
  for (const SizeResult& r : results) {
    list_peak = std::max(list_peak, r.list_peak_kib);
    purge_peak = std::max(purge_peak, r.purge_peak_kib);
    check_peak = std::max(check_peak, r.check_peak_kib);
  }
  const auto peak_mib = [](long kib) {
    return kib < 0 ? std::nan("") : static_cast<double>(kib) / 1024;
  };
  struct Target {
    std::string what;
    double value;
    const char* op;  // "<=", "<" or ">="
    double limit;
  };
  const std::vector<Target> targets = {
      {"dblist / dd read, 1,000,000 slots",
       figure(1000000, "dblist", "dd read"), "<=", 1.5},
      {"dblist / wc -l, 1,000,000 slots", figure(1000000, "dblist", "wc -l"),
       "<", 1},
      {"naive dblist / dblist, 1,000,000 slots",
       figure(1000000, "naive dblist", "dblist"), ">=", 25},
      {"dblist / cat, 1,000 slots", figure(1000, "dblist", "cat"), "<=", 1},
      {"dblist instructions per record, 100,000 slots", per_record, "<=", 250},
      {"cursor's end check, instructions with / without it, 100,000 slots",
       check_cost, "<=", 1.02},
      {"dblist --slots=last / dblist, 1,000,000 slots",
       figure(1000000, "dblist --slots=last", "dblist"), "<=", 1},
      {"dblist | cat / dblist, 1,000,000 slots",
       figure(1000000, "dblist | cat", "dblist"), "<=", 1.25},
      {"dblist --format=csv / dblist, 1,000,000 slots",
       figure(1000000, "dblist --format=csv", "dblist"), "<=", 2},
      {"dblist --format=json / dblist, 1,000,000 slots",
       figure(1000000, "dblist --format=json", "dblist"), "<=", 2},
      {"dblist --format=sql / dblist, 1,000,000 slots",
       figure(1000000, "dblist --format=sql", "dblist"), "<=", 2.5},
      {"dblist --format=sql --dialect=sqlite / dblist, 1,000,000 slots",
       figure(1000000, "dblist --format=sql --dialect=sqlite", "dblist"),
       "<=", 2.5},
      {"dblist --format=sql --dialect=postgresql / dblist, 1,000,000 slots",
       figure(1000000, "dblist --format=sql --dialect=postgresql", "dblist"),
       "<=", 2.5},
      {"psql -f of --dialect=postgresql, 1,000,000 slots, seconds",
       loads.psql.count("--dialect=postgresql") != 0
           ? loads.psql["--dialect=postgresql"]
           : nan,
       "<=", 10},
      {"sqlite3 of --dialect=sqlite / of the default script, 1,000,000 slots",
       loads.sqlite3.count("--dialect=sqlite") != 0 &&
               loads.sqlite3.count("") != 0
           ? loads.sqlite3["--dialect=sqlite"] / loads.sqlite3[""]
           : nan,
       "<", 1},
      {"running checksum / dbpurge every tenth deleted, 1,000,000 slots",
       checksum_share, "<=", 0.1},
      {"dbpurge every tenth deleted / dd rewrite, 1,000,000 slots",
       figure(1000000, "dbpurge 10%", "dd rewrite"), "<=", 1.35},
      {"dbpurge only slot 1 deleted / dd rewrite, 1,000,000 slots",
       figure(1000000, "dbpurge front", "dd rewrite"), "<=", 2.3},
      {"dbpurge every tenth deleted / dd rewrite, 1,000 slots",
       figure(1000, "dbpurge 10%", "dd rewrite"), "<=", 1.5},
      {"dbpurge nothing deleted / dd rewrite, 1,000,000 slots",
       figure(1000000, "dbpurge none", "dd rewrite"), "<=", 0.35},
      {"dbpurge deleted in the last tenth / dd rewrite, 1,000,000 slots",
       figure(1000000, "dbpurge tail", "dd rewrite"), "<=", 0.5},
      {"dbpurge --progress / --no-progress, every tenth deleted, 1,000,000 "
       "slots",
       figure(1000000, "dbpurge 10% --progress", "dbpurge 10% --no-progress"),
       "<=", 1.01},
      {"dbpurge --progress / --no-progress, instructions, 100,000 slots",
       meter_cost, "<=", 1.01},
      {"dbpurge nothing deleted / cat, 1,000 slots",
       figure(1000, "dbpurge none", "cat"), "<=", 1},
      {"journal lookup in a directory of 1,000 files, ms", 1000 * lookup,
       "<=", 1},
      {"dbpurge --backup by copy / cp and sync, 1,000,000 slots", backup_ratio,
       "<=", 1.3},
      {"dbpurge --backup by reflink, ms (n/a without reflinks)", reflink_ms,
       "<", 10},
      {"dblist peak memory, MiB, largest at any size", peak_mib(list_peak),
       "<=", 6},
      // With the look for a lost journal's mark, which keeps a word for
      // each record before the first one deleted.
      {"dbpurge peak memory, MiB, largest at any size", peak_mib(purge_peak),
       "<=", 16},
      {"dbcheck / dblist, every tenth deleted, 1,000,000 slots",
       figure(1000000, "dbcheck", "dblist"), "<=", 2},
      {"dbcheck / dblist, nothing deleted (all searched), 1,000,000 slots",
       figure(1000000, "dbcheck none", "dblist none"), "<=", 2},
      {"dbcheck peak memory, MiB, largest at any size", peak_mib(check_peak),
       "<=", 16},
      // Each of the hole's findings one line for all its slots.
      {"dbcheck lines on a hole of 1,000,000 slots",
       static_cast<double>(hole.lines), "<=", 10},
      {"dbcheck peak memory on a hole of 1,000,000 slots, MiB",
       peak_mib(hole.peak_kib), "<=", 16},
      {"lost journal's mark / dblist, worst of unique, identical, 64-cycle",
       mark_ratio, "<=", 2},
      {"lost journal's mark's peak memory, MiB, 1,000,000 and 4,000,000 slots",
       mark_peak == 0 ? nan : static_cast<double>(mark_peak) / (1 << 20),
       "<=", 16},
  };
  std::printf("\ntargets\n");
  int missed = 0;
  for (const Target& t : targets) {
    const std::string op = t.op;
    const bool holds = op == "<="  ? t.value <= t.limit
                       : op == "<" ? t.value < t.limit
                                   : t.value >= t.limit;
    char value[32] = "n/a";
    if (!std::isnan(t.value))
      std::snprintf(value, sizeof value, "%.3f", t.value);
    const char* verdict = std::isnan(t.value) ? "n/a"
                          : holds             ? "holds"
                                              : "MISSED";
    if (!std::isnan(t.value) && !holds) ++missed;
    std::printf("  %-66s %9s  %2s %-5g %s\n", t.what.c_str(), value, t.op,
                t.limit, verdict);
  }
  if (o.formats.size() < 5) {
    std::printf(
        "  (n/a: dblist refuses --format=csv, json or sql, or a --dialect)\n");
  }
  if (loads.psql.empty() || loads.sqlite3.empty()) {
    std::printf(
        "  (n/a: no load measured: --no-loads, no 1,000,000 slots, or no "
        "sqlite3 or PostgreSQL server)\n");
  }
  std::printf("%d of %zu targets missed\n", missed, targets.size());

  const std::string cleanup = "rm -rf '" + root + "'";
  if (std::system(cleanup.c_str()) != 0)
    std::fprintf(stderr, "db_bench: could not remove %s\n", root.c_str());
  return 0;
}
