// JSON strings (RFC 8259) of UTF-8 text, for every program that writes
// JSON: dblist's export and dbcheck's report.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Appends `utf8` to `out` as a JSON string: in quotes, the quote and the
// backslash escaped, and every control character, C0, DEL and the C1
// controls U+0080-U+009F, escaped too, so that no terminal that shows a
// line acts on it. Other bytes are copied as they are.
void append_json_string(std::string_view utf8, std::string* out);

// The JSON string of `utf8`, as append_json_string() writes it.
std::string json_string(std::string_view utf8);

}  // namespace text
