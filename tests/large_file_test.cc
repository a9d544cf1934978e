// Both programs on a sparse sp.dat just over 2 GiB, and on one just over
// 4 GiB: a header, a hole of some 4 or 8 million slots, and a few records
// around the mark, deleted ones on both sides of it. Offsets past 31 and
// 32 bits (where a 32-bit build's offsets would turn negative or wrap) and
// slot numbers past 4 and 8 million must come out right, and the purge must
// touch only the end of the file. Then one file just over 4 GiB with a
// record deleted past each mark, purged whole. Slow (it reads some 14 GiB
// and writes 2), so it carries the CTest label "large".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/db_builder.h"
#include "tests/program_runner.h"

namespace {

using testing_support::blank;
using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

constexpr std::uint64_t kSlot = 512;

struct Listed {
  int status = -1;
  std::uint64_t lines = 0;  // line ends seen; a hole's record holds none
  std::string tail;         // the last bytes of the listing
};

// Runs dblist in `dir`, reading its output through a pipe and keeping only
// its end: the whole listing is some 600 MB.
Listed list_tail(const ScratchDir& dir, std::size_t keep) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (::dup2(fds[1], 1) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(DBLIST_PATH, DBLIST_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  Listed out;
  std::string buf(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fds[0], buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view got(buf.data(), static_cast<std::size_t>(n));
    for (char c : got) out.lines += c == '\n';
    out.tail.append(got);
    if (out.tail.size() > 2 * keep) out.tail.erase(0, out.tail.size() - keep);
  }
  ::close(fds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (out.tail.size() > keep) out.tail.erase(0, out.tail.size() - keep);
  return out;
}

void write_at(int fd, std::uint64_t offset, const std::string& bytes) {
  ASSERT_EQ(
      ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
      static_cast<ssize_t>(bytes.size()));
}

std::string read_at(const std::string& path, std::uint64_t offset,
                    std::size_t n) {
  std::string s(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  const ssize_t got = ::pread(fd, s.data(), n, static_cast<off_t>(offset));
  ::close(fd);
  s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return s;
}

std::uint64_t allocated(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::string line(std::uint64_t slot, const std::string& name,
                 const char* words) {
  std::string n = name;
  n.resize(30, ' ');
  return "\r\n" + std::to_string(slot) + "," + n + "," + words;
}

// The records around `mark` (2 or 4 GiB): two slots below it, three
// from it on; one deleted on each side.
class PastTheMark : public testing::TestWithParam<std::uint64_t> {};

TEST_P(PastTheMark, PurgedExactlyThenTheEndListed) {
  const std::uint64_t mark = GetParam();
  const std::uint64_t first = mark / kSlot - 2;  // slot 4194302 or 8388606
  const std::uint64_t last_slot = first + 4;
  ScratchDir dir;
  const std::string path = dir.file("sp.dat");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    write_at(fd, 0, header());
    write_at(fd, first * kSlot,
             live("Nearly there") + deleted("Gone", Form::kCrLf) +
                 live("Past it", Form::kCrLf) + deleted("Gone too") +
                 live("Last"));
    ASSERT_EQ(::close(fd), 0);
  }
  if (allocated(path) > (std::uint64_t{64} << 20))
    GTEST_SKIP() << "no sparse files here";
  const std::uint64_t size = (last_slot + 1) * kSlot;

  const auto purged = dir.run(DBPURGE_PATH);
  ASSERT_EQ(purged.status, 0) << purged.err;
  EXPECT_EQ(read_at(path, first * kSlot, 6 * kSlot),
            live("Nearly there") + live("Past it", Form::kCrLf) + live("Last") +
                blank() + blank());
  EXPECT_EQ(read_at(path, 0, kSlot), header());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
  // Nothing before the deleted record was written: the hole is still one.
  EXPECT_LT(allocated(path), std::uint64_t{64} << 20);

  const Listed listed = list_tail(dir, 4096);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.lines, last_slot);
  const std::string hole_line = "\r\n" + std::to_string(first - 1) + "," +
                                std::string(30, '\0') +
                                ",         ,?     ,?      ";
  const std::string end =
      hole_line + line(first, "Nearly there", "         ,user  ,live   ") +
      line(first + 1, "Past it", "         ,user  ,live   ") +
      line(first + 2, "Last", "         ,user  ,live   ") +
      line(first + 3, "", "         ,spare ,       ") +
      line(first + 4, "", "         ,spare ,       ");
  ASSERT_GE(listed.tail.size(), end.size());
  EXPECT_EQ(listed.tail.substr(listed.tail.size() - end.size()), end);
}

// One file just over 4 GiB, a record deleted past 2 GiB and one past
// 4 GiB: the purge moves the 2 GiB between them (a hole, read as records
// of NUL bytes) up by a slot, and what follows 4 GiB by two.
TEST(LargeFiles, DeletedPastTwoAndPastFourGiBPurgedExactly) {
  constexpr std::uint64_t kTwo = std::uint64_t{1} << 31;
  constexpr std::uint64_t kFour = std::uint64_t{1} << 32;
  ScratchDir dir;
  const std::string path = dir.file("sp.dat");
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    write_at(fd, 0, header());
    write_at(fd, kTwo - kSlot,
             live("Before two") + deleted("Gone at two") + live("Past two"));
    write_at(fd, kFour - kSlot,
             live("Before four") + deleted("Gone at four") + live("Last"));
    ASSERT_EQ(::close(fd), 0);
  }
  if (allocated(path) > (std::uint64_t{64} << 20))
    GTEST_SKIP() << "no sparse files here";

  const auto purged = dir.run(DBPURGE_PATH, {"--verbose"});
  ASSERT_EQ(purged.status, 0) << purged.err;
  const std::string nul(kSlot, '\0');
  EXPECT_EQ(read_at(path, kTwo - kSlot, 3 * kSlot),
            live("Before two") + live("Past two") + nul);
  EXPECT_EQ(read_at(path, kTwo + kTwo / 2, kSlot), nul);
  EXPECT_EQ(read_at(path, kFour - 3 * kSlot, 5 * kSlot),
            nul + live("Before four") + live("Last") + blank() + blank());
  EXPECT_EQ(read_at(path, 0, kSlot), header());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kFour + 2 * kSlot);
}

INSTANTIATE_TEST_SUITE_P(LargeFiles, PastTheMark,
                         testing::Values(std::uint64_t{1} << 31,
                                         std::uint64_t{1} << 32),
                         [](const testing::TestParamInfo<std::uint64_t>& i) {
                           return i.param == std::uint64_t{1} << 31
                                      ? std::string("TwoGiB")
                                      : std::string("FourGiB");
                         });

}  // namespace
