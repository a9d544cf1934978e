// The record reader on any bytes, in any block size, with short reads:
// the records it delivers are the model's, they tile the bytes they came
// from, and moving each record's range to a writer gives those bytes
// again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbfile/record_stream.h"
#include "os/file_sink.h"
#include "tests/fuzz/check.h"
#include "tests/mem_file.h"
#include "tests/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The settings come from the input's end, so a seed file is read mostly
  // as it stands.
  FuzzedDataProvider in(data, size);
  const auto block = in.ConsumeIntegralInRange<std::size_t>(1, 5000);
  const auto reads = in.ConsumeIntegralInRange<std::size_t>(0, 1100);
  const auto start = in.ConsumeIntegralInRange<std::size_t>(0, 600);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  testing_support::MemFile file(bytes);
  file.limit_reads(reads);
  const std::vector<model::Record> want = model::records(bytes, start);
  dbfile::RecordReader reader(file, start, block);
  testing_support::MemFile copy;
  os::FileSink sink(copy, 0);
  io::BufferedWriter writer(sink, block);
  std::size_t i = 0;
  std::uint64_t at = start;
  dbfile::Record rec;
  while (reader.read(&rec)) {
    FUZZ_CHECK(i < want.size(), "a record too many");
    const model::Record& m = want[i++];
    FUZZ_CHECK(std::string(rec.chars) + (rec.line_end ? "\n" : "") == m.chars,
               "record " + std::to_string(i) + " characters");
    FUZZ_CHECK(rec.begin == at && rec.begin == m.begin && rec.end == m.end,
               "record " + std::to_string(i) + " extent");
    FUZZ_CHECK(rec.size() <= dbfile::kMaxRecord, "record too long");
    at = rec.end;
    FUZZ_CHECK(dbfile::move_range(reader, rec.begin, rec.end, writer).ok(),
               "move failed on a file that cannot fail");
  }
  FUZZ_CHECK(reader.status().ok(), "read error on a file that cannot fail");
  FUZZ_CHECK(i == want.size(), "records missing");
  FUZZ_CHECK(writer.flush().ok(), "write error on a file that cannot fail");
  FUZZ_CHECK(
      copy.data() ==
          bytes.substr(start < bytes.size() ? start : bytes.size(), at - start),
      "records moved differ from their bytes");
  return 0;
}
