// The system's files at offsets past 32 bits, and past what the system
// takes: a write just past 4 GiB lands there (a sparse file), on 32-bit
// builds too; an offset from 2^63 on is refused, never wrapped to another
// place. POSIX only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "dbfile/file.h"

namespace {

class PosixFileTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/dbposix.XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    path_ = dir_ + "/f";
    ASSERT_TRUE(dbfile::system_file_system()
                    .open(path_, dbfile::OpenMode::kCreate, &file_)
                    .ok());
  }
  void TearDown() override {
    if (file_) (void)file_->close();
    (void)std::remove(path_.c_str());
    (void)::rmdir(dir_.c_str());
  }

  std::string dir_, path_;
  std::unique_ptr<dbfile::File> file_;
};

TEST_F(PosixFileTest, PastFourGiBReadAndWrittenWhereAsked) {
  constexpr std::uint64_t kAt = (std::uint64_t{1} << 32) + 3;
  ASSERT_TRUE(file_->write_at(kAt, "abc", 3).ok());
  dbfile::FileFacts facts;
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
  dbfile::FileFacts facts;
  ASSERT_TRUE(file_->facts(&facts).ok());
  EXPECT_EQ(facts.size, 0u);
}

}  // namespace
