// The system's files at offsets past 32 bits, and past what the system
// takes: a write just past 4 GiB lands there (a sparse file), on 32-bit
// builds too; an offset from 2^63 on is refused, never wrapped to another
// place. A named temporary of os::WholeFile removed at exit and at a
// signal, and kept from another process's sweep. POSIX only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/whole_file.h"

namespace {

class PosixFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/dbposix.XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    path_ = dir_ + "/f";
    ASSERT_TRUE(os::system_file_system()
                    .open(path_, os::OpenMode::kCreate, &file_)
                    .ok());
  }
  void TearDown() override {
    if (file_) (void)file_->close();
    (void)std::remove(path_.c_str());
    (void)::rmdir(dir_.c_str());
  }

  std::string dir_, path_;
  std::unique_ptr<os::File> file_;
};

TEST_F(PosixFileTest, PastFourGiBReadAndWrittenWhereAsked) {
  constexpr std::uint64_t kAt = (std::uint64_t{1} << 32) + 3;
  ASSERT_TRUE(file_->write_at(kAt, "abc", 3).ok());
  os::FileFacts facts;
  ASSERT_TRUE(file_->facts(&facts).ok());
  EXPECT_EQ(facts.size, kAt + 3);
  char got[4] = {};
  std::size_t n = 0;
  ASSERT_TRUE(file_->read_at(kAt - 1, got, sizeof got, &n).ok());
  EXPECT_EQ(std::string(got, n), std::string("\0abc", 4));
  // Nothing landed where a 32-bit offset would have wrapped to.
  ASSERT_TRUE(file_->read_at(0, got, sizeof got, &n).ok());
  EXPECT_EQ(std::string(got, n), std::string(4, '\0'));
  EXPECT_TRUE(file_->start_writeback(kAt, 3).ok());
}

TEST_F(PosixFileTest, OffsetsPastWhatTheSystemTakesRefused) {
  for (const std::uint64_t at : {std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    SCOPED_TRACE(at);
    char buf[1];
    std::size_t n = 1;
    const io::Status read = file_->read_at(at, buf, 1, &n);
    EXPECT_EQ(read.code(), EOVERFLOW);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(file_->write_at(at, "x", 1).code(), EOVERFLOW);
    EXPECT_EQ(file_->start_writeback(at, 1).code(), EOVERFLOW);
    EXPECT_EQ(file_->start_writeback(0, at).code(), EOVERFLOW);
  }
  os::FileFacts facts;
  ASSERT_TRUE(file_->facts(&facts).ok());
  EXPECT_EQ(facts.size, 0u);
}

}  // namespace

namespace {

// The system's file system, but with no files without a name: the
// temporaries of os::WholeFile are named from the start, as where
// the file system has no O_TMPFILE.
class NamedOnly final : public os::FileSystem {
 public:
  os::FileSystem& fs = os::system_file_system();
  io::Status open(const std::string& path, os::OpenMode mode,
                  std::unique_ptr<os::File>* file) override {
    return fs.open(path, mode, file);
  }
  io::Status remove(const std::string& path) override {
    return fs.remove(path);
  }
  io::Status rename(const std::string& from, const std::string& to) override {
    return fs.rename(from, to);
  }
  io::Status list_directory(const std::string& dir,
                            std::vector<std::string>* names) override {
    return fs.list_directory(dir, names);
  }
  io::Status sync_directory_of(const std::string& path) override {
    return fs.sync_directory_of(path);
  }
};

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  EXPECT_TRUE(os::system_file_system().list_directory(dir, &names).ok());
  std::sort(names.begin(), names.end());
  return names;
}

// A child that begins a named temporary beside `path`, writes it, then
// ends as `how` says without putting it in place; its wait status.
int child_leaves_temporary(const std::string& path, int how) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    NamedOnly fs;
    std::unique_ptr<os::WholeFile> whole;
    if (!os::WholeFile::begin(fs, path, &whole).ok() ||
        !whole->file().write_at(0, "new", 3).ok()) {
      ::_exit(100);
    }
    if (how == 0) std::exit(3);  // the destructor never runs
    ::raise(how);
    ::_exit(101);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

}  // namespace

// A named temporary is removed when the program ends before it is put
// in place: at exit, and at a signal that ends it, which still ends it
// as that signal.
TEST_F(PosixFileTest, NamedTemporaryRemovedAtExitAndSignal) {
  const std::string out = dir_ + "/out.txt";
  {
    std::unique_ptr<os::File> f;
    ASSERT_TRUE(
        os::system_file_system().open(out, os::OpenMode::kCreate, &f).ok());
    ASSERT_TRUE(f->write_at(0, "old", 3).ok());
    ASSERT_TRUE(f->close().ok());
  }
  for (const int how : {0, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(how);
    // A signal ignored where the tests were started (SIGINT for a job
    // a script runs in the background) stays ignored, as a program
    // started so keeps it: nothing to end it with.
    struct sigaction now {};
    if (how != 0 && ::sigaction(how, nullptr, &now) == 0 &&
        now.sa_handler == SIG_IGN) {
      continue;
    }
    const int wstatus = child_leaves_temporary(out, how);
    if (how == 0) {
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 3);
    } else {
      EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == how);
    }
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"f", "out.txt"}));
  }
}

// The sweep for leftovers leaves a temporary that another live process
// is writing (it holds its lock), and removes one nobody holds.
TEST_F(PosixFileTest, SweepLeavesAnotherProcesssTemporary) {
  const std::string out = dir_ + "/out.txt";
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    NamedOnly fs;
    std::unique_ptr<os::WholeFile> whole;
    if (!os::WholeFile::begin(fs, out, &whole).ok()) ::_exit(100);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1 || ::read(finish[0], &c, 1) != 1) {
      ::_exit(101);
    }
    ::_exit(whole->commit().ok() ? 0 : 102);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string stale = os::temporary_name("out.txt", 5, 255);
  {
    std::unique_ptr<os::File> f;
    ASSERT_TRUE(os::system_file_system()
                    .open(dir_ + "/" + stale, os::OpenMode::kCreate, &f)
                    .ok());
    ASSERT_TRUE(f->close().ok());
  }
  EXPECT_EQ(names_in(dir_).size(), 3u);
  NamedOnly fs;
  ASSERT_TRUE(os::remove_leftover_temporaries(fs, out).ok());
  const std::vector<std::string> left = names_in(dir_);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(std::count(left.begin(), left.end(), stale), 0);
  ASSERT_EQ(::write(finish[1], &c, 1), 1);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"f", "out.txt"}));
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}
