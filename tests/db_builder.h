// Makes database files for tests, byte by byte.
#pragma once

#include <string>

namespace testing_support {

enum class Form { kFull, kCrLf };  // 512 characters, or 510 and CR LF

// A header block that reads back as one record ending at byte 511.
inline std::string header() {
  std::string h = "COCKTAIL DATABASE HEADER";
  h.resize(510, ' ');
  return h + "\r\n";
}

// One 512-byte slot: the name, padded with spaces, the three flags at
// 500-502, and the form's ending.
inline std::string slot(const std::string& name, char favourite, char kind,
                        char deletion, Form form = Form::kFull) {
  std::string s = name.substr(0, 500);
  s.resize(500, ' ');
  s += favourite;
  s += kind;
  s += deletion;
  if (form == Form::kFull) {
    s.resize(512, '.');
  } else {
    s.resize(510, '.');
    s += "\r\n";
  }
  return s;
}

inline std::string live(const std::string& name, Form form = Form::kFull) {
  return slot(name, 'n', 'n', 'n', form);
}
inline std::string deleted(const std::string& name, Form form = Form::kFull) {
  return slot(name, 'n', 'n', 'y', form);
}
inline std::string blank() { return std::string(512, ' '); }

}  // namespace testing_support
