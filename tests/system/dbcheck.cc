// The system tests' helper: makes a sample database and checks what the
// real programs left in it.
//
//   dbcheck make SLOTS FILE [nodelete]  a file that keeps to the layout
//   dbcheck unchanged BEFORE AFTER      byte for byte the same
//   dbcheck purged BEFORE AFTER         a purge that ran to the end
//   dbcheck interrupted BEFORE AFTER    a purge that failed or was killed
//   dbcheck repurged BEFORE AFTER       a full purge after an interrupted one
//
// Exit status 0 when the file is as it must be, 1 (with the reason on
// stderr) when not, 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tests/db_builder.h"
#include "tests/integrity.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "dbcheck: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string sample(long slots, bool with_deleted) {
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
  return f +
         "\x1a"
         "after the data\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr
        << "usage: dbcheck make|unchanged|purged|interrupted|repurged ...\n";
    return 2;
  }
  const std::string what = argv[1];
  if (what == "make") {
    const bool with_deleted = !(argc > 4 && std::string(argv[4]) == "nodelete");
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << sample(std::atol(argv[2]), with_deleted);
    return out ? 0 : 2;
  }
  const std::string before = slurp(argv[2]);
  const std::string after = slurp(argv[3]);
  std::string err;
  if (what == "unchanged") {
    if (after != before)
      err = "changed: " + integrity::first_difference(before, after);
  } else if (what == "purged") {
    err = integrity::check_purged(before, after);
  } else if (what == "interrupted") {
    err = integrity::check_interrupted(before, after);
    if (err.empty() && integrity::follows_layout(before)) {
      err = integrity::check_slots(before, after);
    }
  } else if (what == "repurged") {
    err = integrity::check_repurged(before, after);
  } else {
    std::cerr << "dbcheck: unknown check " << what << "\n";
    return 2;
  }
  if (!err.empty()) {
    std::cerr << "dbcheck " << what << ": " << err << "\n";
    return 1;
  }
  return 0;
}
