// Exports of the database file: csv (RFC 4180, LF line ends, a header
// row) and JSON Lines (one object per slot), text converted from the
// file's code page to UTF-8. Both carry, for each slot:
//   slot       the slot number
//   name       the record's first 30 characters
//   favourite  yes/no (csv), true/false (json)
//   kind       system, user, spare or unknown
//   deletion   deleted, live, none or unknown
//   text       the record's characters before the flags (positions 0-499)
// name and text without the record's line end and trailing spaces. A flag
// the record is too short to have is unknown (not a favourite).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dbfile/file.h"
#include "dbfile/record_stream.h"
#include "list/code_page.h"
#include "list/listing.h"

namespace listing {

enum class ExportFormat { kCsv, kJson };

// A record's values, its text fields still in the code page.
struct Values {
  std::string_view name;
  std::string_view text;
  bool favourite = false;
  std::string_view kind;
  std::string_view deletion;
};

Values values_of(const dbfile::Record& record);

// "slot,name,favourite,kind,deletion,text" and LF.
inline constexpr std::string_view kCsvHeader =
    "slot,name,favourite,kind,deletion,text\n";

// Append the row (csv) or line (json) of slot `slot` holding `record` to
// `*out`, LF-terminated. `scratch` is reused for the conversion.
void append_csv_row(std::uint64_t slot, const dbfile::Record& record,
                    CodePage& code_page, std::string* scratch,
                    std::string* out);
void append_json_line(std::uint64_t slot, const dbfile::Record& record,
                      CodePage& code_page, std::string* scratch,
                      std::string* out);

// Exports every slot after the header block, as list_file() lists them;
// the csv header row first, even for a file with no slots. Fixed memory.
// The file is not closed; the output is flushed.
Outcome export_file(dbfile::File& file, dbfile::BufferedWriter& out,
                    ExportFormat format, CodePage& code_page,
                    std::size_t block_size = dbfile::kDefaultBlockSize);

}  // namespace listing
