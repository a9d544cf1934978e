// The purge and the listing on any bytes, in an in-memory file. A clean
// run leaves the model's result (length, header and tail unchanged, kept
// records at the front in their old order, blanks after them), a second
// purge changes nothing, and the listing has one line per record read. A
// run with one operation failing reports it and loses nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "list/listing.h"
#include "purge/purge.h"
#include "tests/fuzz/check.h"
#include "tests/integrity.h"
#include "tests/mem_file.h"
#include "tests/model.h"

namespace {

using testing_support::StringSink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using testing_support::FailMode;
  using testing_support::MemFile;
  FuzzedDataProvider in(data, size);
  const auto block = in.ConsumeIntegralInRange<std::size_t>(1, 5000);
  const auto reads = in.ConsumeIntegralInRange<std::size_t>(0, 1100);
  const auto fail_at = in.ConsumeIntegralInRange<std::uint64_t>(0, 40);
  const FailMode mode =
      in.ConsumeBool() ? FailMode::kOnce : FailMode::kFromThenOn;
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  MemFile file(bytes);
  file.limit_reads(reads);
  const purge::Outcome out = purge::purge_file(file, block);
  FUZZ_CHECK(out.status.ok(), "purge failed on a file that cannot fail");
  const std::string err = integrity::check_purged(bytes, file.data());
  FUZZ_CHECK(err.empty(), err);
  const std::string once = file.data();
  purge::purge_file(file, block);
  FUZZ_CHECK(file.data() == once, "purging twice differs from once");

  MemFile listed(bytes);
  listed.limit_reads(reads);
  StringSink sink;
  dbfile::TextOutput text(sink, false, 1000);
  const listing::Outcome lines = listing::list_file(listed, text, block);
  FUZZ_CHECK(lines.read.ok() && lines.write.ok(), "listing failed");
  FUZZ_CHECK(lines.slots == out.records_read, "not one line per record read");
  FUZZ_CHECK(sink.text == model::listing(bytes),
             "listing differs from the model");
  FUZZ_CHECK(listed.data() == bytes, "listing changed the file");

  if (fail_at > 0) {
    MemFile faulty(bytes);
    faulty.limit_reads(reads);
    faulty.fail_at(fail_at, mode);
    dbfile::Status st = purge::purge_file(faulty, block).status;
    st.update(faulty.close());
    FUZZ_CHECK(!faulty.failed() || !st.ok(), "a failure not reported");
    // A record larger than the write block (stray CRs by the thousand) is
    // moved in pieces, and a read error between two of them leaves it
    // split: for such files only the frame is promised.
    bool oversized = false;
    for (const model::Record& r : model::slots(bytes)) {
      oversized =
          oversized || r.end - r.begin > std::max<std::size_t>(block, 1024);
    }
    std::string bad = oversized
                          ? integrity::check_frame(bytes, faulty.data())
                          : integrity::check_interrupted(bytes, faulty.data());
    if (bad.empty() && integrity::follows_layout(bytes)) {
      bad = integrity::check_slots(bytes, faulty.data());
    }
    FUZZ_CHECK(bad.empty(), "after a failure: " + bad);
  }
  return 0;
}
