// The journal, the lock and odd files, through the built programs: an
// interrupted purge is left by a purge run here on the real file system
// whose writes to sp.dat start failing part way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "purge/purge.h"
#include "tests/db_builder.h"
#include "tests/model.h"
#include "tests/program_runner.h"

namespace {

using testing_support::deleted;
using testing_support::Form;
using testing_support::header;
using testing_support::live;
using testing_support::ScratchDir;

const std::string kMessage(testing_support::kPurgeMessage);

// A real file whose writes fail from the `nth` on.
class FailingWrites final : public dbfile::File {
 public:
  FailingWrites(std::unique_ptr<dbfile::File> file, int nth)
      : file_(std::move(file)), left_(nth) {}
  dbfile::Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                         std::size_t* got) override {
    return file_->read_at(offset, buf, n, got);
  }
  dbfile::Status write_at(std::uint64_t offset, const char* buf,
                          std::size_t n) override {
    if (--left_ <= 0) return dbfile::Status::from_errno(EIO);
    return file_->write_at(offset, buf, n);
  }
  dbfile::Status sync() override { return file_->sync(); }
  dbfile::Status touch() override { return file_->touch(); }
  dbfile::Status lock(dbfile::LockKind kind) override {
    return file_->lock(kind);
  }
  dbfile::Status facts(dbfile::FileFacts* facts) override {
    return file_->facts(facts);
  }
  dbfile::Status close() override { return file_->close(); }

 private:
  std::unique_ptr<dbfile::File> file_;
  int left_;
};

// Every 7th record deleted, slot 1 too, with a stray CR: the rest move by
// 513 bytes. Large enough for several batches.
std::string sample() {
  std::string s = header() + deleted("stray").insert(5, "\r");
  for (int i = 2; i < 9000; ++i) {
    s += i % 7 == 0 ? deleted("d" + std::to_string(i))
                    : live("k" + std::to_string(i),
                           i % 2 == 0 ? Form::kCrLf : Form::kFull);
  }
  return s +
         "\x1a"
         "tail";
}

// Leaves a purge of `bytes` cut short in `dir`, its journal beside it.
void interrupt_a_purge(const ScratchDir& dir, const std::string& bytes) {
  dir.write("sp.dat", bytes);
  dbfile::FileSystem& fs = dbfile::system_file_system();
  std::unique_ptr<dbfile::File> real;
  ASSERT_TRUE(
      fs.open(dir.file("sp.dat"), dbfile::OpenMode::kUpdate, &real).ok());
  FailingWrites file(std::move(real), 12);
  const purge::Outcome out = purge::purge_file(
      fs, file, dir.file("sp.dat"), {64 * 1024, 256 * 1024, 512 * 1024});
  ASSERT_EQ(out.status.code(), EIO);
  (void)file.close();
  ASSERT_TRUE(dir.exists("sp.dat-journal"));
  ASSERT_NE(dir.read("sp.dat"), bytes);
}

TEST(Journal, AnInterruptedPurgeIsFinishedExactly) {
  ScratchDir dir;
  const std::string bytes = sample();
  interrupt_a_purge(dir, bytes);
  const std::string torn = dir.read("sp.dat");

  // The listing will not show a half-compacted file as if it were whole.
  const auto listed = dir.run(DBLIST_PATH);
  EXPECT_EQ(listed.status, 255);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err,
            "dblist: sp.dat: a purge was interrupted; run dbpurge to finish "
            "it\n");
  EXPECT_TRUE(dir.read("sp.dat") == torn);

  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(r.err, "dbpurge: sp.dat: finishing an interrupted purge\n");
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"sp.dat"});
  EXPECT_TRUE(dir.run(DBLIST_PATH).out == model::listing(model::purged(bytes)));
}

TEST(Journal, OneOfAnotherFileIsRefused) {
  ScratchDir dir;
  const std::string bytes = sample();
  interrupt_a_purge(dir, bytes);
  // A copy put in its place is another file, whatever its bytes. (The
  // old one is kept, so that the copy cannot be given its inode.)
  const std::string torn = dir.read("sp.dat");
  std::filesystem::rename(dir.file("sp.dat"), dir.file("old.dat"));
  dir.write("sp.dat", torn);
  const std::string journal = dir.read("sp.dat-journal");
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "dbpurge: sp.dat-journal: not the journal of this file; nothing "
            "was changed\n");
  EXPECT_TRUE(dir.read("sp.dat") == torn);
  EXPECT_TRUE(dir.read("sp.dat-journal") == journal);
}

#ifndef _WIN32
TEST(Journal, OnlyRegularFiles) {
  struct Case {
    const char* what;
    void (*make)(const ScratchDir&);
  };
  const Case cases[] = {
      // With no writer, opening a FIFO would block for ever.
      {"a FIFO",
       [](const ScratchDir& d) {
         ASSERT_EQ(::mkfifo(d.file("sp.dat").c_str(), 0600), 0);
       }},
      {"a link to /dev/zero",
       [](const ScratchDir& d) {
         ASSERT_EQ(::symlink("/dev/zero", d.file("sp.dat").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    for (const char* prog : {DBPURGE_PATH, DBLIST_PATH}) {
      ScratchDir dir;
      c.make(dir);
      const auto r = dir.run(prog);
      const std::string name = std::filesystem::path(prog).filename().string();
      EXPECT_EQ(r.status, 255) << c.what << ", " << name;
      EXPECT_EQ(r.err, name + ": sp.dat: not a regular file\n") << c.what;
      EXPECT_FALSE(dir.exists("sp.dat-journal")) << c.what;
    }
  }
}
#endif

}  // namespace
