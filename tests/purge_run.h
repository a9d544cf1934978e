// Running a purge on an in-memory file system, as dbpurge runs it.
#pragma once

#include <string>

#include "purge/purge.h"
#include "tests/mem_file.h"

namespace testing_support {

inline constexpr const char* kDb = "sp.dat";

// Small batches of both kinds on files of a few dozen slots; every write
// handed to the disk at once; the batch written in place beside the next
// one only when the next step waits for it, the later of the orders a
// thread may give, and one that a test can repeat.
inline purge::Tuning small_tuning(std::size_t block = 1024) {
  return {block, block, 2 * block, 1};
}

inline purge::Outcome purge_in(MemFs& fs, const purge::Tuning& tuning = {}) {
  auto file = fs.file(kDb);
  return purge::purge_file(fs, *file, kDb, tuning);
}

}  // namespace testing_support
