// The purge and the listing on any bytes, in an in-memory file system. A
// clean run leaves the model's result and no journal, a second purge
// changes nothing, and the listing has one line per record read. A run
// with an operation failing reports it, and the next purge finishes to
// exactly the model's result.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "list/listing.h"
#include "purge/purge.h"
#include "tests/fuzz/check.h"
#include "tests/model.h"
#include "tests/purge_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using testing_support::FailMode;
  using testing_support::kDb;
  using testing_support::MemFs;
  // With --force: a file that shows the mark of a lost journal is refused
  // otherwise, which is no failure of the purge (tests/purge_test.cc).
  const auto purge_in = [](MemFs& fs, const purge::Tuning& tuning) {
    auto file = fs.file(kDb);
    purge::Request forced;
    forced.force = true;
    return purge::purge_file(fs, *file, kDb, tuning, forced);
  };
  FuzzedDataProvider in(data, size);
  const auto block = in.ConsumeIntegralInRange<std::size_t>(1, 5000);
  const auto reads = in.ConsumeIntegralInRange<std::size_t>(0, 1100);
  const auto fail_at = in.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  const FailMode mode =
      in.ConsumeBool() ? FailMode::kOnce : FailMode::kFromThenOn;
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const std::string want = model::purged(bytes);
  const purge::Tuning tuning = testing_support::small_tuning(block);

  MemFs fs;
  fs.put(kDb, bytes);
  fs.shared().read_limit = reads;
  const purge::Outcome out = purge_in(fs, tuning);
  FUZZ_CHECK(out.status.ok(), "purge failed on a file that cannot fail");
  FUZZ_CHECK(fs.data(kDb) == want, "not the model's purge");
  FUZZ_CHECK(fs.names().size() == 1, "a journal left behind");
  purge_in(fs, tuning);
  FUZZ_CHECK(fs.data(kDb) == want, "purging twice differs from once");

  testing_support::MemFile listed(bytes);
  listed.limit_reads(reads);
  testing_support::StringSink sink;
  io::BufferedWriter text(sink, 1000);
  const list::Outcome lines = list::list_file(listed, text, block);
  FUZZ_CHECK(lines.read.ok() && lines.write.ok(), "listing failed");
  FUZZ_CHECK(lines.slots == model::slots(bytes).size(),
             "not one line per record");
  FUZZ_CHECK(sink.text == model::listing(bytes),
             "listing differs from the model");
  FUZZ_CHECK(listed.data() == bytes, "listing changed the file");

  if (fail_at > 0) {
    MemFs faulty;
    faulty.put(kDb, bytes);
    faulty.shared().read_limit = reads;
    faulty.plan().fail_at(fail_at, mode);
    const io::Status st = purge_in(faulty, tuning).status;
    FUZZ_CHECK(!faulty.plan().failed() || !st.ok(), "a failure not reported");
    faulty.plan().fail_at(0, FailMode::kNever);
    FUZZ_CHECK(purge_in(faulty, tuning).status.ok(), "the next purge failed");
    FUZZ_CHECK(faulty.data(kDb) == want, "after a failure and a purge: " +
                                             std::string("not the model's"));
    FUZZ_CHECK(faulty.names().size() == 1, "a journal left behind");
  }
  return 0;
}
