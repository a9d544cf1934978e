// Measures dblist and dbpurge against the cost of reading and rewriting
// the file with standard tools, and against the plain byte-at-a-time
// versions in this folder. Prints the figures; it judges nothing.
//
// Each command runs as its own process, timed from its start to its exit,
// its start-up included. The commands take turns (one run of each, then the
// next round), and each figure is the best of the rounds, with the page
// cache warm. Every purge gets a fresh copy of its file, written and
// flushed to disk before the clock starts.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

enum class Deleted { kSpread, kNone, kLastTenth };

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
// every tenth record flagged deleted (spread), none, or every tenth of the
// last tenth only. Written a chunk at a time, so that this process stays
// small (its size would show in the figures of the processes it starts).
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

// Starts `argv` in `dir` with standard output to `out` (a path) and
// standard error to `err`, without copying this process (posix_spawn).
pid_t spawn(const std::string& dir, const std::vector<std::string>& argv,
            const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Waits for `pid`; fails the benchmark unless it exited with status 0.
void reap(pid_t pid, const std::string& what) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(what + " failed, status " + std::to_string(status));
  }
}

// Runs `argv` in `dir` and times it from its start to its exit.
Run run(const std::string& dir, const std::vector<std::string>& argv,
        const std::string& out = "/dev/null") {
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = spawn(dir, argv, out, "/dev/null");
  reap(pid, "'" + argv[0] + "' in " + dir);
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  Run r;
  r.seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) +
              static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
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

// ---- Instructions per record
// -------------------------------------------------

// What callgrind counts for one run of dblist in `dir`, or -1 without it.
long long callgrind_instructions(const std::string& dblist,
                                 const std::string& dir,
                                 const std::string& scratch) {
  const std::string log = scratch + "/callgrind.log";
  const pid_t pid = spawn(dir,
                          {"valgrind", "--tool=callgrind",
                           "--callgrind-out-file=/dev/null", dblist},
                          "/dev/null", log);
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
  std::string dblist, dbpurge, naive_list, naive_purge;
  std::string dir;
  int runs = 5;
  std::vector<std::size_t> sizes = {1000, 100000, 1000000};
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
    else if (a == "--naive-dblist")
      o.naive_list = value();
    else if (a == "--naive-dbpurge")
      o.naive_purge = value();
    else if (a == "--dir")
      o.dir = value();
    else if (a == "--runs")
      o.runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--sizes") {
      o.sizes.clear();
      std::stringstream s(value());
      std::string n;
      while (std::getline(s, n, ','))
        o.sizes.push_back(std::strtoull(n.c_str(), nullptr, 10));
    } else {
      fail(
          "usage: db_bench --dblist P --dbpurge P --naive-dblist P "
          "--naive-dbpurge P "
          "[--dir TMP] [--runs N] [--sizes 1000,100000,1000000]");
    }
  }
  if (o.dblist.empty() || o.dbpurge.empty() || o.naive_list.empty() ||
      o.naive_purge.empty()) {
    fail("all four programs must be given (see --help)");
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
  long purge_peak_kib = 0;  // the largest of the three purges
};

double ratio(SizeResult& r, const std::string& a, const std::string& b) {
  return r.fig[a].best / r.fig[b].best;
}

SizeResult measure(const Options& o, const std::string& root,
                   std::size_t slots) {
  const std::string base = root + "/" + std::to_string(slots);
  const std::string dirs[] = {base, base + "/spread", base + "/none",
                              base + "/tail", base + "/work"};
  for (const std::string& d : dirs) {
    if (::mkdir(d.c_str(), 0755) != 0) die(d);
  }
  const std::string sdir = base + "/spread";
  make_file(sdir + "/sp.dat", slots, Deleted::kSpread);
  make_file(base + "/none/sp.dat", slots, Deleted::kNone);
  make_file(base + "/tail/sp.dat", slots, Deleted::kLastTenth);
  const std::string work = base + "/work";
  const std::string work_file = work + "/sp.dat";

  // Both programs must agree with the plain versions, byte for byte.
  run(sdir, {o.dblist}, base + "/list.out");
  run(sdir, {o.naive_list}, base + "/naive.out");
  if (!same_file(base + "/list.out", base + "/naive.out")) {
    fail("dblist and the plain listing differ on " + std::to_string(slots) +
         " slots");
  }
  for (const char* variant : {"spread", "none", "tail"}) {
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
  };
  const std::vector<Command> commands = {
      {"dblist", "", {o.dblist}},
      {"dd read", "", {"dd", "if=sp.dat", "of=/dev/null", "bs=1M"}},
      {"wc -l", "", {"wc", "-l", "sp.dat"}},
      {"cat", "", {"cat", "sp.dat"}},
      {"naive dblist", "", {o.naive_list}},
      {"dbpurge 10%", sdir, {o.dbpurge}},
      {"dbpurge none", base + "/none", {o.dbpurge}},
      {"dbpurge tail", base + "/tail", {o.dbpurge}},
      {"dd rewrite",
       sdir,
       {"dd", "if=sp.dat", "of=sp.dat", "bs=1M", "conv=notrunc,fsync"}},
      {"naive dbpurge", sdir, {o.naive_purge}},
  };
  const auto one = [&](const Command& c) {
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
  for (const char* variant : {"spread", "none", "tail"}) {
    copy_file(base + "/" + variant + "/sp.dat", work_file);
    r.purge_peak_kib =
        std::max(r.purge_peak_kib, peak_kib(work, o.dbpurge, base));
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  o.dblist = absolute(o.dblist);
  o.dbpurge = absolute(o.dbpurge);
  o.naive_list = absolute(o.naive_list);
  o.naive_purge = absolute(o.naive_purge);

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

  std::vector<SizeResult> results;
  for (std::size_t slots : o.sizes) {
    std::printf("measuring %zu slots...\n", slots);
    std::fflush(stdout);
    results.push_back(measure(o, root, slots));
  }

  std::printf("\nseconds (best)\n");
  std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "slots",
              "dblist", "dd read", "wc -l", "cat", "naive ls", "purge10%",
              "purge 0", "purge tl", "dd rewr", "naive pg");
  for (SizeResult& r : results) {
    std::printf("%10zu", r.slots);
    for (const char* n :
         {"dblist", "dd read", "wc -l", "cat", "naive dblist", "dbpurge 10%",
          "dbpurge none", "dbpurge tail", "dd rewrite", "naive dbpurge"}) {
      std::printf(" %9.4f", r.fig[n].best);
    }
    std::printf("\n");
  }

  std::printf("\nratios (target on the 1,000,000-slot file)\n");
  std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "slots",
              "ls/dd", "ls/wc", "naive/ls", "pg/ddw", "pg0/ddw", "pgtl/ddw",
              "naive/pg", "ls/cat", "pg/cat", "pg0/cat");
  std::printf("%10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "target",
              "<=1.5", "<1", ">=25", "<=1.3", "<=0.2", "<=0.3", "", "1k: <=1",
              "1k: <=1", "1k: <=1");
  for (SizeResult& r : results) {
    std::printf(
        "%10zu %9.3f %9.3f %9.1f %9.3f %9.3f %9.3f %9.1f %9.3f %9.3f %9.3f\n",
        r.slots, ratio(r, "dblist", "dd read"), ratio(r, "dblist", "wc -l"),
        ratio(r, "naive dblist", "dblist"),
        ratio(r, "dbpurge 10%", "dd rewrite"),
        ratio(r, "dbpurge none", "dd rewrite"),
        ratio(r, "dbpurge tail", "dd rewrite"),
        ratio(r, "naive dbpurge", "dbpurge 10%"), ratio(r, "dblist", "cat"),
        ratio(r, "dbpurge 10%", "cat"), ratio(r, "dbpurge none", "cat"));
  }

  std::printf("\npeak resident memory, MiB (target <= 6 at every size)\n");
  std::printf("%10s %9s %9s\n", "slots", "dblist", "dbpurge");
  const auto mib = [](long kib) {
    char buf[16];
    if (kib < 0) return std::string("n/a");
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(kib) / 1024);
    return std::string(buf);
  };
  for (SizeResult& r : results) {
    std::printf("%10zu %9s %9s\n", r.slots, mib(r.list_peak_kib).c_str(),
                mib(r.purge_peak_kib).c_str());
  }

  // Instructions per record, by callgrind's count (deterministic).
  const auto has = [&](std::size_t n) {
    return std::find(o.sizes.begin(), o.sizes.end(), n) != o.sizes.end();
  };
  if (has(100000)) {
    const long long big =
        callgrind_instructions(o.dblist, root + "/100000/spread", root);
    if (big < 0) {
      std::printf("\ninstructions per record: valgrind not available\n");
    } else {
      std::printf(
          "\ninstructions per record of dblist on 100,000 slots (target <= "
          "250): "
          "%.1f (whole run, start-up included)\n",
          static_cast<double>(big) / 100000.0);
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

  const std::string cleanup = "rm -rf '" + root + "'";
  if (std::system(cleanup.c_str()) != 0)
    std::fprintf(stderr, "db_bench: could not remove %s\n", root.c_str());
  return 0;
}
