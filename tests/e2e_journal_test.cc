// The journal, the lock and odd files, through the built programs: an
// interrupted purge is left by a purge run here on the real file system
// whose writes to sp.dat start failing part way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "journal/journal.h"
#include "journal/name.h"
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
class FailingWrites final : public os::File {
 public:
  FailingWrites(std::unique_ptr<os::File> file, int nth)
      : file_(std::move(file)), left_(nth) {}
  io::Status read_at(std::uint64_t offset, char* buf, std::size_t n,
                     std::size_t* got) override {
    return file_->read_at(offset, buf, n, got);
  }
  io::Status write_at(std::uint64_t offset, const char* buf,
                      std::size_t n) override {
    if (--left_ <= 0) return io::Status::from_errno(EIO);
    return file_->write_at(offset, buf, n);
  }
  io::Status sync() override { return file_->sync(); }
  io::Status touch() override { return file_->touch(); }
  io::Status lock(os::LockKind kind,
                  const std::function<void()>& on_wait) override {
    return file_->lock(kind, on_wait);
  }
  io::Status facts(os::FileFacts* facts) override {
    return file_->facts(facts);
  }
  io::Status close() override { return file_->close(); }

 private:
  std::unique_ptr<os::File> file_;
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

// The names in `dir`, sorted.
std::vector<std::string> names_in(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves a purge of `bytes` cut short in `dir`, as `name`, its journal
// beside it.
void interrupt_a_purge(const ScratchDir& dir, const std::string& bytes,
                       const std::string& name = "sp.dat") {
  dir.write(name, bytes);
  os::FileSystem& fs = os::system_file_system();
  std::unique_ptr<os::File> real;
  ASSERT_TRUE(fs.open(dir.file(name), os::OpenMode::kUpdate, &real).ok());
  FailingWrites file(std::move(real), 12);
  const purge::Outcome out = purge::purge_file(
      fs, file, dir.file(name), {64 * 1024, 256 * 1024, 512 * 1024});
  ASSERT_EQ(out.status.code(), EIO) << out.status.reason();
  (void)file.close();
  // The journal beside it, under the name it takes in a directory of
  // 255-byte names (both file systems the tests run on).
  const std::size_t base = name.find_last_of('/') + 1;  // 0 without a folder
  ASSERT_TRUE(dir.exists(name.substr(0, base) +
                         journal::journal_base_name(name.substr(base), 255)));
  ASSERT_NE(dir.read(name), bytes);
}

const std::string kInterrupted =
    "dblist: sp.dat: a purge was interrupted; run dbpurge to finish it\n";
const std::string kFinishing =
    "dbpurge: sp.dat: finishing an interrupted purge\n";

TEST(Journal, AnInterruptedPurgeIsFinishedExactly) {
  ScratchDir dir;
  const std::string bytes = sample();
  interrupt_a_purge(dir, bytes);
  ASSERT_TRUE(dir.exists("sp.dat-journal"));
  const std::string torn = dir.read("sp.dat");

  // The listing will not show a half-compacted file as if it were whole.
  const auto listed = dir.run(DBLIST_PATH);
  EXPECT_EQ(listed.status, 255);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err, kInterrupted);
  EXPECT_TRUE(dir.read("sp.dat") == torn);

  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kMessage);
  EXPECT_EQ(r.err, kFinishing);
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});
  EXPECT_TRUE(dir.run(DBLIST_PATH).out == model::listing(model::purged(bytes)));
}

// Names outside the ANSI code page (on Windows a CreateFileA could not
// spell them) and paths past Windows' old 260-character limit, relative
// and absolute: both programs open them, and their journals, and name
// them in diagnostics as given (UTF-8 when standard error is a file).
TEST(Journal, NamesOutsideTheAnsiCodePageAndLongPaths) {
  std::string deep;
  for (const char c : std::string("abcdef")) {
    deep += std::string(50, c) + "/";
  }
  struct Case {
    std::string dir;  // made first, then `name` in it
    std::string name;
    bool absolute;  // named to the programs by its full path
  };
  const Case cases[] = {
      // "κοκτέιλ.dat", Greek
      {"", "\u03ba\u03bf\u03ba\u03c4\u03ad\u03b9\u03bb.dat", false},
      {"", "\u9e21\u5c3e\u9152.dat", false},  // "鸡尾酒.dat", CJK
      {deep, "sp.dat", false},
      {deep, "\u03a9.dat", true},  // "Ω.dat"
  };
  const std::string bytes = sample();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + c.name);
    ScratchDir dir;
    if (!c.dir.empty()) dir.make_dirs(c.dir);
    const std::string name = c.dir + c.name;
    const std::string arg = c.absolute ? dir.file(name) : name;
    if (!c.dir.empty()) {
      ASSERT_GT(arg.size(), 260u);
    }
    interrupt_a_purge(dir, bytes, name);

    const auto listed = dir.run(DBLIST_PATH, {arg});
    EXPECT_EQ(listed.status, 255);
    EXPECT_EQ(listed.err, "dblist: " + arg +
                              ": a purge was interrupted; run dbpurge to "
                              "finish it\n");
    const auto r = dir.run(DBPURGE_PATH, {arg});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "dbpurge: " + arg + ": finishing an interrupted purge\n");
    EXPECT_TRUE(dir.read(name) == model::purged(bytes));
    EXPECT_FALSE(dir.exists(name + "-journal"));
    const auto after = dir.run(DBLIST_PATH, {arg});
    EXPECT_EQ(after.status, 0);
    EXPECT_TRUE(after.out == model::listing(model::purged(bytes)));
  }
}

// The journal knows its file by what it holds, not where it lies: the two
// copied elsewhere, on this file system or another (where the file has
// another device number and inode), are finished exactly.
TEST(Journal, CopiedWithItsFileItIsFinishedExactly) {
  std::vector<std::pair<const char*, std::string>> places = {
      {"another directory", ""}};
#ifndef _WIN32
  if (std::filesystem::is_directory("/dev/shm")) {
    places.emplace_back("another file system", "/dev/shm");
  }
#endif
  const std::string bytes = sample();
  ScratchDir dir;
  interrupt_a_purge(dir, bytes);
  for (const auto& [what, root] : places) {
#ifndef _WIN32
    const ScratchDir there = root.empty() ? ScratchDir() : ScratchDir(root);
#else
    const ScratchDir there;
#endif
    there.write("sp.dat", dir.read("sp.dat"));
    there.write("sp.dat-journal", dir.read("sp.dat-journal"));
    const auto r = there.run(DBPURGE_PATH);
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(r.err, kFinishing) << what;
    EXPECT_TRUE(there.read("sp.dat") == model::purged(bytes)) << what;
    EXPECT_EQ(names_in(there), std::vector<std::string>{"sp.dat"}) << what;
  }
}

// A file that does not hold what the interrupted purge left is refused
// before anything is written: an edit, a change of length. A backup
// restored over it is, byte for byte, the file the purge began on, and is
// purged through the journal exactly; with the journal removed as the
// manual says, afresh, exactly.
TEST(Journal, AFileThatDoesNotHoldWhatThePurgeLeftIsRefused) {
  const std::string bytes = sample();
  ScratchDir dir;
  interrupt_a_purge(dir, bytes);
  const std::string torn = dir.read("sp.dat");
  const std::string journal = dir.read("sp.dat-journal");
  std::string record_edited = torn;
  record_edited[1000] ^= 1;  // in the span the purge made final
  std::string header_edited = torn;
  header_edited[100] ^= 1;
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"a record edited", record_edited},
      {"the header edited", header_edited},
      {"cut short", torn.substr(0, torn.size() - 512)},
  };
  for (const auto& c : cases) {
    // Written over the file, which keeps its inode, as cp -p does.
    dir.write("sp.dat", c.file);
    dir.write("sp.dat-journal", journal);
    const auto r = dir.run(DBPURGE_PATH);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, kMessage) << c.what;
    EXPECT_EQ(r.err, "dbpurge: sp.dat-journal: " +
                         journal::refusal::mismatch("sp.dat") + "\n")
        << c.what;
    EXPECT_TRUE(dir.read("sp.dat") == c.file) << c.what;
    EXPECT_TRUE(dir.read("sp.dat-journal") == journal) << c.what;
    EXPECT_EQ(dir.run(DBLIST_PATH).err, kInterrupted) << c.what;
  }

  dir.write("sp.dat", bytes);
  dir.write("sp.dat-journal", journal);
  const auto restored = dir.run(DBPURGE_PATH);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});

  dir.write("sp.dat", bytes);
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});
}

// A half-purged file is never taken for a backup: the purge is finished,
// and the note says why no copy was made.
TEST(Journal, NoBackupOfAHalfPurgedFile) {
  ScratchDir dir;
  const std::string bytes = sample();
  interrupt_a_purge(dir, bytes);
  const auto r = dir.run(DBPURGE_PATH, {"--backup"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "dbpurge: sp.dat: no backup made: the file is half purged\n" +
                kFinishing);
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});
}

// Its journal lost, a half-purged file is not purged afresh (that would
// keep records twice) unless --force says so; dbcheck is named.
TEST(Journal, AHalfPurgedFileWhoseJournalWasLostIsRefused) {
  ScratchDir dir;
  const std::string bytes = sample();
  interrupt_a_purge(dir, bytes);
  std::filesystem::remove(dir.file("sp.dat-journal"));
  const std::string half = dir.read("sp.dat");
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(
      r.err.rfind("dbpurge: sp.dat: looks half purged already: slots ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("see dbcheck sp.dat"), std::string::npos) << r.err;
  EXPECT_TRUE(dir.read("sp.dat") == half);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});
  EXPECT_EQ(dir.run(DBCHECK_PATH).status, 1);
  const auto forced = dir.run(DBPURGE_PATH, {"--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(half));
}

// With nothing left to delete, the mark changes nothing and is not a
// failure, but the user is told, once, where to look.
TEST(Journal, TheMarkWithNothingToDeleteIsToldAndChangesNothing) {
  ScratchDir dir;
  std::string bytes = header();
  for (int copy = 0; copy < 2; ++copy) {
    for (const char* name : {"Mojito", "Negroni", "Daiquiri", "Sazerac"}) {
      bytes += live(name);
    }
  }
  bytes += testing_support::blank();
  dir.write("sp.dat", bytes);
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.rfind("dbpurge: sp.dat: shows the mark of a purge whose "
                        "journal was lost: slots ",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("nothing was changed; see dbcheck sp.dat\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_TRUE(dir.read("sp.dat") == bytes);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});
}

// The file renamed after the interruption: its journal, under the old
// name's, is found by what it holds; an untouched copy of the database
// beside it is not taken for it.
TEST(Journal, FoundUnderTheNameTheFileHadBeforeItWasRenamed) {
  ScratchDir dir;
  const std::string bytes = sample();
  interrupt_a_purge(dir, bytes);
  std::filesystem::rename(dir.file("sp.dat"), dir.file("other.dat"));
  dir.write("copy.dat", bytes);

  const auto listed = dir.run(DBLIST_PATH, {"other.dat"});
  EXPECT_EQ(listed.status, 255);
  EXPECT_EQ(listed.out, "");
  EXPECT_EQ(listed.err,
            "dblist: other.dat: a purge was interrupted (its journal is "
            "sp.dat-journal); run dbpurge to finish it\n");
  EXPECT_EQ(dir.run(DBLIST_PATH, {"copy.dat"}).status, 0);

  const auto r = dir.run(DBPURGE_PATH, {"other.dat"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "dbpurge: other.dat: finishing an interrupted purge\n");
  EXPECT_TRUE(dir.read("other.dat") == model::purged(bytes));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"copy.dat", "other.dat"}));
}

#ifndef _WIN32
// Under a second hard link the purge would change both names' file, and
// only one name's journal could be found: refused, the file untouched.
// The listing and the dry run only read, and go on.
TEST(Journal, AFileWithTwoNamesIsNotPurged) {
  const std::string bytes = sample();
  ScratchDir dir;
  dir.write("sp.dat", bytes);
  ASSERT_EQ(::link(dir.file("sp.dat").c_str(), dir.file("other.dat").c_str()),
            0);
  const auto r = dir.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "dbpurge: sp.dat: has more than one name (hard links); a purge "
            "would change them all\n");
  EXPECT_TRUE(dir.read("sp.dat") == bytes);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"other.dat", "sp.dat"}));
  const auto listed = dir.run(DBLIST_PATH);
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(listed.out == model::listing(bytes));
  EXPECT_EQ(dir.run(DBPURGE_PATH, {"--dry-run"}).status, 0);
}

// The journal lies beside the file's real path, so a symbolic link from
// another directory finds it.
TEST(Journal, ASymbolicLinkFromAnotherDirectorySeesIt) {
  const std::string bytes = sample();
  ScratchDir dir;
  interrupt_a_purge(dir, bytes);
  ScratchDir elsewhere;
  ASSERT_EQ(
      ::symlink(dir.file("sp.dat").c_str(), elsewhere.file("sp.dat").c_str()),
      0);
  const auto listed = elsewhere.run(DBLIST_PATH);
  EXPECT_EQ(listed.status, 255);
  EXPECT_EQ(listed.err, kInterrupted);
  EXPECT_EQ(elsewhere.run(DBPURGE_PATH, {"-n"}).status, 255);
  const auto r = elsewhere.run(DBPURGE_PATH);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kFinishing);
  EXPECT_TRUE(dir.read("sp.dat") == model::purged(bytes));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"sp.dat"});
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"sp.dat"});
}

// The one name in `dir` besides `name`: its journal.
std::string journal_beside(const ScratchDir& dir, const std::string& name) {
  for (const std::string& n : names_in(dir)) {
    if (n != name) return n;
  }
  return {};
}

// Names up to the longest a directory takes: NAME-journal would be too
// long from 248 bytes on, and the journal takes a shortened name.
TEST(Journal, LongNames) {
  const std::string bytes = sample();
  for (const std::size_t length : {247u, 248u, 255u}) {
    const std::string name(length, 'n');
    ScratchDir dir;
    dir.write(name, bytes);
    const auto listed = dir.run(DBLIST_PATH, {name});
    EXPECT_EQ(listed.status, 0) << length << ": " << listed.err;
    EXPECT_TRUE(listed.out == model::listing(bytes)) << length;
    const auto purged = dir.run(DBPURGE_PATH, {name});
    EXPECT_EQ(purged.status, 0) << length << ": " << purged.err;
    EXPECT_TRUE(dir.read(name) == model::purged(bytes)) << length;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{name}) << length;

    ScratchDir cut;
    interrupt_a_purge(cut, bytes, name);
    const std::string journal = journal_beside(cut, name);
    EXPECT_EQ(journal.size(), length + 8 <= 255 ? length + 8 : 225u);
    EXPECT_EQ(cut.run(DBLIST_PATH, {name}).err,
              "dblist: " + name +
                  ": a purge was interrupted; run dbpurge to finish it\n");
    const auto finished = cut.run(DBPURGE_PATH, {name});
    EXPECT_EQ(finished.status, 0) << length;
    EXPECT_EQ(finished.err,
              "dbpurge: " + name + ": finishing an interrupted purge\n");
    EXPECT_TRUE(cut.read(name) == model::purged(bytes)) << length;
    EXPECT_EQ(names_in(cut), std::vector<std::string>{name}) << length;
  }
}

// Whatever stands at the journal's name is never followed if a link, nor
// waited on, nor opened for writing before it is known to be a file.
TEST(Journal, ItsNameIsNeverFollowed) {
  struct Case {
    const char* what;
    int (*make)(const ScratchDir&);
    const char* reason;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const ScratchDir& d) {
         d.write("target", "keep me");
         return ::symlink("target", d.file("sp.dat-journal").c_str());
       },
       "Too many levels of symbolic links"},
      {"a link to /dev/zero",
       [](const ScratchDir& d) {
         return ::symlink("/dev/zero", d.file("sp.dat-journal").c_str());
       },
       "Too many levels of symbolic links"},
      {"a FIFO",
       [](const ScratchDir& d) {
         return ::mkfifo(d.file("sp.dat-journal").c_str(), 0600);
       },
       "not a regular file"},
  };
  const std::string bytes = sample();
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.write("sp.dat", bytes);
    ASSERT_EQ(c.make(dir), 0) << c.what;
    const auto r = dir.run(DBPURGE_PATH);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.err, std::string("dbpurge: sp.dat-journal: ") + c.reason + "\n")
        << c.what;
    EXPECT_TRUE(dir.read("sp.dat") == bytes) << c.what;
    if (dir.exists("target")) {
      EXPECT_EQ(dir.read("target"), "keep me") << c.what;
    }
  }
}
#endif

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
