// The system tests' helper: makes a sample database and checks what the
// real programs left in it.
//
//   dbverify make SLOTS FILE [KIND]     a sample; KIND is one of
//       layout    (the default) keeps to the layout, every third deleted
//       nodelete  keeps to the layout, nothing deleted
//       front     keeps to the layout, only slot 1 deleted
//       stray     512 characters a slot, every tenth deleted, the odd ones
//                 system records, slot 1 deleted with one stray CR first
//       messy     as stray, and short slots, stray CRs, both slot forms,
//                 spare slots and a SUB with a tail after the data
//   dbverify unchanged BEFORE AFTER     byte for byte the same
//   dbverify purged BEFORE AFTER        exactly what a whole purge gives
//   dbverify frame BEFORE AFTER         header, length and tail unchanged
//   dbverify interrupted BEFORE AFTER   a purge that failed or was killed
//   dbverify repurged BEFORE AFTER      a full purge after an interrupted one
//   dbverify listed BEFORE LISTING      the listing of BEFORE or of BEFORE
//                                       purged, exactly
//
// Exit status 0 when the file is as it must be, 1 (with the reason on
// stderr) when not, 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tests/integrity.h"
#include "tests/model.h"
#include "tests/samples.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << "dbverify: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string sample(long slots, const std::string& kind) {
  if (kind == "layout") return samples::layout(slots, true);
  if (kind == "nodelete") return samples::layout(slots, false);
  if (kind == "front") return samples::front(slots);
  if (kind == "stray") return samples::stray(slots, false);
  if (kind == "messy") return samples::stray(slots, true);
  std::cerr << "dbverify: unknown kind of sample " << kind << "\n";
  std::exit(2);
}

// How many of the records a purge keeps are nowhere in `after`, as whole
// bytes at any offset: what a user has lost.
std::string lost(const std::string& before, const std::string& after) {
  // Each distinct content once (a file holds many blank records), by
  // length; every window of `after` of such a length is hashed (rolling),
  // sifted by a bit table, looked up and confirmed byte by byte.
  std::unordered_map<std::string_view, std::size_t> copies;
  std::size_t kept = 0;
  for (const model::Record& r : model::slots(before)) {
    if (r.deleted()) continue;
    ++copies[std::string_view(before).substr(r.begin, r.end - r.begin)];
    ++kept;
  }
  constexpr std::uint64_t kBase = 1000003;
  const auto hash = [&](std::string_view s) {
    std::uint64_t h = 0;
    for (const char c : s) h = h * kBase + static_cast<unsigned char>(c);
    return h;
  };
  constexpr std::uint64_t kBits = 1 << 24;
  std::map<std::size_t,
           std::unordered_multimap<std::uint64_t, std::string_view>>
      by_length;
  std::vector<bool> sieve(kBits, false);
  for (const auto& [bytes, n] : copies) {
    by_length[bytes.size()].emplace(hash(bytes), bytes);
    sieve[hash(bytes) % kBits] = true;
  }
  std::unordered_map<std::string_view, bool> found;
  for (const auto& [len, table] : by_length) {
    if (len > after.size()) continue;
    std::uint64_t top = 1;  // kBase to the power len - 1
    for (std::size_t i = 1; i < len; ++i) top *= kBase;
    const std::string_view all(after);
    std::uint64_t h = hash(all.substr(0, len));
    for (std::size_t at = 0;; ++at) {
      if (sieve[h % kBits]) {
        const auto [lo, hi] = table.equal_range(h);
        for (auto it = lo; it != hi; ++it) {
          if (all.substr(at, len) == it->second) found[it->second] = true;
        }
      }
      if (at + len >= after.size()) break;
      h = (h - top * static_cast<unsigned char>(after[at])) * kBase +
          static_cast<unsigned char>(after[at + len]);
    }
  }
  std::size_t missing = 0;
  for (const auto& [bytes, n] : copies) missing += found[bytes] ? 0 : n;
  return std::to_string(missing) + " of " + std::to_string(kept) +
         " kept records are nowhere in the file";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: dbverify make|unchanged|purged|frame|interrupted|"
                 "repurged|listed ...\n";
    return 2;
  }
  const std::string what = argv[1];
  if (what == "make") {
    const std::string kind = argc > 4 ? argv[4] : "layout";
    const std::string bytes = sample(std::atol(argv[2]), kind);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << bytes;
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
    if (!err.empty()) err += "; " + lost(before, after);
  } else if (what == "frame") {
    err = integrity::check_frame(before, after);
  } else if (what == "interrupted") {
    err = integrity::check_interrupted(before, after);
    if (err.empty() && integrity::follows_layout(before)) {
      err = integrity::check_slots(before, after);
    }
  } else if (what == "repurged") {
    err = integrity::check_repurged(before, after);
  } else if (what == "listed") {
    // `after` is a listing here.
    const std::string unpurged = model::listing(before);
    const std::string purged = model::listing(model::purged(before));
    if (after != unpurged && after != purged) {
      // Measured against the one of the same length, if either is.
      const bool like_purged = after.size() == purged.size();
      err = std::string(
                "neither the listing before the purge nor after "
                "it; against the one ") +
            (like_purged ? "after" : "before") + ": " +
            integrity::first_difference(like_purged ? purged : unpurged, after);
    }
  } else {
    std::cerr << "dbverify: unknown check " << what << "\n";
    return 2;
  }
  if (!err.empty()) {
    std::cerr << "dbverify " << what << ": " << err << "\n";
    return 1;
  }
  return 0;
}
