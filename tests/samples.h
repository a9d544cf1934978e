// The sample database files that the crash, fault and property loops all
// run on, and that the system tests' checker (and through it the fuzz
// corpus) makes at any size: files that keep to the layout, and files that
// break it where a purge is easiest to get wrong.
#pragma once

#include <string>
#include <vector>

#include "tests/db_builder.h"

namespace samples {

// A SUB, then bytes that are not data and must never change.
inline std::string tail() {
  return "\x1a"
         "after the data\r\n";
}

// Keeps to the layout: both slot forms, favourites, system records, a
// spare slot now and then and, if `with_deleted`, every third record
// deleted; a tail after the data.
inline std::string layout(long slots, bool with_deleted = true) {
  using testing_support::Form;
  std::string f = testing_support::header();
  for (long i = 1; i <= slots; ++i) {
    const std::string name = "Cocktail no. " + std::to_string(i);
    const Form form = i % 2 == 0 ? Form::kCrLf : Form::kFull;
    if (with_deleted && i % 3 == 1) {
      f += testing_support::deleted(name, form);
    } else if (i % 7 == 0) {
      f += testing_support::blank();
    } else {
      f += testing_support::slot(name, i % 5 == 0 ? 'y' : 'n',
                                 i % 4 == 0 ? 'y' : 'n', 'n', form);
    }
  }
  return f + tail();
}

// Only the first record is deleted: every other record moves by one slot.
inline std::string front(long slots) {
  using testing_support::Form;
  std::string f = testing_support::header();
  for (long i = 1; i <= slots; ++i) {
    const std::string name = "Cocktail no. " + std::to_string(i);
    const Form form = i % 2 == 0 ? Form::kCrLf : Form::kFull;
    f += testing_support::slot(name, 'n', i % 2 == 1 ? 'y' : 'n',
                               i == 1 ? 'y' : 'n', form);
  }
  return f + tail();
}

// The odd records are system records, whose kind byte is the `y` that a
// purge reading out of step takes for a deletion flag. Slot 1 is deleted
// and holds a stray CR first, so every kept record moves by 513 bytes,
// not by whole slots. `messy` adds what else strays from the layout.
inline std::string stray(long slots, bool messy) {
  using testing_support::Form;
  std::string f = testing_support::header();
  for (long i = 1; i <= slots; ++i) {
    const std::string name = "Cocktail no. " + std::to_string(i);
    const char kind = i % 2 == 1 ? 'y' : 'n';
    const char deletion = i % 10 == 0 || i == 1 ? 'y' : 'n';
    const Form form = messy && i % 3 == 0 ? Form::kCrLf : Form::kFull;
    std::string rec = testing_support::slot(name, i % 7 == 0 ? 'y' : 'n', kind,
                                            deletion, form);
    if (i == 1) rec = "\r" + rec;
    if (messy && i % 97 == 5) {
      // A short slot: the record ends early, without flags, and is kept.
      std::string s = "Short no. " + std::to_string(i);
      s.resize(40, ' ');
      rec = s + (i % 2 == 0 ? "\r\n" : "\n");
    } else if (messy && i % 89 == 11) {
      // Stray CRs inside a record: dropped on reading, moved with it.
      rec.insert(300, "\r");
      rec.insert(100, "\r\r");
    } else if (messy && i % 13 == 0 && deletion != 'y') {
      rec = testing_support::blank();
    }
    f += rec;
  }
  return messy ? f + tail() : f;
}

struct Sample {
  const char* what;
  std::string bytes;
};

// The set the loops share: small, so that every failure point and every
// crash state of each can be tried.
inline std::vector<Sample> all() {
  using testing_support::blank;
  using testing_support::deleted;
  using testing_support::Form;
  using testing_support::live;
  const std::string h = testing_support::header();
  // Deletions that free a wide span, so that later batches write in place.
  std::string wide = h;
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "w" + std::to_string(i);
    wide += i <= 8 || i % 5 == 0 ? deleted(name) : live(name, Form::kCrLf);
  }
  std::string sub_header = h;
  sub_header[100] = '\x1a';
  std::string lf_header = h;
  lf_header[30] = '\n';
  return {
      {"keeps to the layout", layout(24)},
      {"nothing deleted", layout(6, false)},
      {"only the front deleted", front(24)},
      {"moved by 513", stray(24, false)},
      {"moved by 513, short slots, stray CRs, spare slots", stray(30, true)},
      {"wide freed span", wide},
      // Everything freed, a stray CR among it: the blanks end one byte
      // past a slot's end.
      {"everything deleted", h + deleted("a") + deleted("b", Form::kCrLf) +
                                 deleted("c").insert(5, "\r") + tail()},
      {"header only", h},
      {"0-byte file", ""},
      // A deleted record with a stray CR between kept ones, short slots, a
      // lone LF, stray CRs in a kept record, and a record cut short.
      {"short slots and a lone LF",
       h + live("a") + deleted("gone").insert(300, "\r") + "short\r\n" +
           "lone LF\n" + live("b").insert(50, "\r\r") +
           deleted("x", Form::kCrLf) + live("c") + "trunc\r\n" + deleted("y") +
           live("d") + blank() + "end" + tail()},
      // Slot 1 deleted with a stray CR, a NUL, a CR LF that splits a
      // record, and a short record that the SUB cuts short.
      {"stray CR first, a NUL, a split record",
       h + deleted("gone").insert(9, "\r") + "stray\rCR and lone LF\n" +
           live("after") + deleted("gone too", Form::kCrLf) +
           std::string("NUL\0byte\r\n", 10) + live("crlf").insert(200, "\r\n") +
           deleted("x").insert(40, "\r") + "short\n" + live("end") +
           "trunc\x1a"
           "tail \r\n"},
      {"stray CR in a kept record",
       h + deleted("a") + live("b").insert(7, "\r") + live("c")},
      {"lone LF", h + deleted("a") + live("b").replace(9, 1, "\n") + live("c")},
      {"CR LF inside a slot",
       h + live("b").replace(9, 2, "\r\n") + deleted("a") + live("c")},
      {"SUB inside a slot",
       h + deleted("a") + live("b").replace(300, 1, "\x1a") + live("c")},
      {"SUB inside the header", sub_header + deleted("a") + live("b")},
      {"LF inside the header", lf_header + deleted("a") + live("b")},
      {"NUL bytes", h + deleted("a") + live(std::string("b\0\0c", 4)) +
                        std::string(512, '\0')},
      {"short slot", h + deleted("a") + live("b").substr(0, 400) + live("c")},
  };
}

}  // namespace samples
