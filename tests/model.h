// A deliberately plain model of the file format, one byte at a time, to
// check the real code against. It shares nothing with dbfile/ but the
// format itself: keep it slow and obvious.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

struct Record {
  std::string chars;  // CRs dropped, a final LF kept
  std::size_t begin;  // first byte in the file
  std::size_t end;    // one past its last byte
  bool deleted() const { return chars.size() >= 503 && chars[502] == 'y'; }
};

// Records from byte `start` on: every CR is dropped, a SUB ends the data,
// a record ends after a LF or at its 512th character.
inline std::vector<Record> records(const std::string& file, std::size_t start) {
  std::vector<Record> out;
  Record cur{"", start, start};
  std::size_t i = start;
  for (; i < file.size(); ++i) {
    const char c = file[i];
    if (c == '\x1a') break;
    if (c == '\r') continue;
    cur.chars += c;
    if (c == '\n' || cur.chars.size() == 512) {
      cur.end = i + 1;
      out.push_back(cur);
      cur = Record{"", i + 1, i + 1};
    }
  }
  // A record that the end of the data cuts short takes every byte read for
  // it, CRs at its end included.
  if (!cur.chars.empty()) {
    cur.end = i;
    out.push_back(cur);
  }
  return out;
}

inline std::vector<Record> slots(const std::string& file) {
  return records(file, 512);
}

// Where the records after the header end: what the purge may rewrite.
inline std::size_t data_end(const std::string& file) {
  const std::vector<Record> recs = slots(file);
  return recs.empty() ? std::min<std::size_t>(file.size(), 512)
                      : recs.back().end;
}

// The file after a purge: the kept records' bytes in their old order,
// then spaces up to where the last record ended, then the rest as it was.
inline std::string purged(const std::string& file) {
  const std::vector<Record> recs = slots(file);
  bool any_deleted = false;
  for (const Record& r : recs) any_deleted = any_deleted || r.deleted();
  if (!any_deleted) return file;
  std::string out = file.substr(0, 512);
  for (const Record& r : recs) {
    if (!r.deleted()) out += file.substr(r.begin, r.end - r.begin);
  }
  const std::size_t end = recs.back().end;
  out += std::string(end - out.size(), ' ');
  out += file.substr(end);
  return out;
}

// The listing: one line per record after the header.
inline std::string listing(const std::string& file) {
  std::string out;
  std::uint64_t n = 0;
  for (const Record& r : slots(file)) {
    ++n;
    std::string num = std::to_string(n);
    while (num.size() < 3) num = " " + num;
    out += "\r\n" + num + ",";
    for (std::size_t i = 0; i < r.chars.size() && i < 30; ++i) {
      if (r.chars[i] == '\n') out += '\r';
      out += r.chars[i];
    }
    const auto at = [&](std::size_t pos) {
      return pos < r.chars.size() ? r.chars[pos] : '\0';
    };
    out += ",";
    out += (r.chars.size() > 500 && at(500) == 'y') ? "favourite" : "         ";
    out += ",";
    if (r.chars.size() <= 501) {
      out += "?     ";
    } else if (at(501) == 'y') {
      out += "system";
    } else if (at(501) == 'n') {
      out += "user  ";
    } else if (at(501) == ' ') {
      out += "spare ";
    } else {
      out += "?     ";
    }
    out += ",";
    if (r.chars.size() <= 502) {
      out += "?      ";
    } else if (at(502) == 'y') {
      out += "deleted";
    } else if (at(502) == 'n') {
      out += "live   ";
    } else if (at(502) == ' ') {
      out += "       ";
    } else {
      out += "?      ";
    }
  }
  return out;
}

}  // namespace model
