// What a purge may leave behind, checked against the plain model. Each
// check returns an empty string when the file is acceptable, else what is
// wrong with it. Used by the unit tests, the fuzz targets and the checker
// that the system tests run on real files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/model.h"

namespace integrity {

inline std::string first_difference(const std::string& want,
                                    const std::string& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  return "first difference at byte " + std::to_string(i) + " (lengths " +
         std::to_string(want.size()) + " and " + std::to_string(got.size()) +
         ")";
}

// Length, header and everything from the end of the records on unchanged.
inline std::string check_frame(const std::string& before,
                               const std::string& after) {
  if (after.size() != before.size()) {
    return "length changed from " + std::to_string(before.size()) + " to " +
           std::to_string(after.size());
  }
  const std::size_t head = std::min<std::size_t>(before.size(), 512);
  if (after.compare(0, head, before, 0, head) != 0) return "header changed";
  const std::size_t end = model::data_end(before);
  if (after.compare(end, std::string::npos, before, end) != 0) {
    return "bytes after the data changed (from byte " + std::to_string(end) +
           ")";
  }
  return {};
}

// A purge that ran to the end.
inline std::string check_purged(const std::string& before,
                                const std::string& after) {
  std::string err = check_frame(before, after);
  if (!err.empty()) return err;
  const std::string want = model::purged(before);
  if (after != want)
    return "not the purged file: " + first_difference(want, after);
  return {};
}

// A purge that failed or was cut short at any point. The only states it
// can leave: the first j kept records (in their old order) at the front,
// then a part of the next one or a run of blanks, then the old bytes; and
// every kept record not among the j still whole where it was.
inline std::string check_interrupted(const std::string& before,
                                     const std::string& after) {
  std::string err = check_frame(before, after);
  if (!err.empty() || before.size() <= 512) return err;
  std::vector<model::Record> kept;
  for (const model::Record& r : model::slots(before)) {
    if (!r.deleted()) kept.push_back(r);
  }
  const auto raw = [&](std::size_t j) {
    return std::string_view(before).substr(kept[j].begin,
                                           kept[j].end - kept[j].begin);
  };
  std::size_t changed_end = after.size();  // one past the last changed byte
  while (changed_end > 0 && after[changed_end - 1] == before[changed_end - 1]) {
    --changed_end;
  }
  const std::size_t n = kept.size();
  std::vector<bool> intact_from(n + 1, true);
  for (std::size_t j = n; j-- > 0;) {
    intact_from[j] =
        intact_from[j + 1] &&
        std::string_view(after).substr(kept[j].begin, raw(j).size()) == raw(j);
  }
  std::size_t at = 512;  // where kept record j belongs
  for (std::size_t j = 0;; ++j) {
    if (intact_from[j]) {
      if (at >= changed_end) return {};
      const std::string_view rest =
          std::string_view(after).substr(at, changed_end - at);
      if (j < n && raw(j).substr(0, rest.size()) == rest) return {};
      if (rest.find_first_not_of(' ') == std::string_view::npos) return {};
    }
    if (j == n || std::string_view(after).substr(at, raw(j).size()) != raw(j))
      break;
    at += raw(j).size();
  }
  return "no interrupted purge leaves this: " + first_difference(before, after);
}

// True when every record after the header fills one 512-byte slot.
inline bool follows_layout(const std::string& file) {
  for (const model::Record& r : model::slots(file)) {
    if (r.end - r.begin != 512) return false;
  }
  return true;
}

// For a file that follows the layout: every slot holds one of the
// original's records or a blank, and every record the original keeps is
// in some slot. Holds after any purge, cut short or not, and after a purge
// of what a cut-short one left.
inline std::string check_slots(const std::string& original,
                               const std::string& after) {
  std::set<std::string> known{std::string(512, ' ')};
  std::vector<std::string> kept;
  for (const model::Record& r : model::slots(original)) {
    std::string bytes = original.substr(r.begin, 512);
    known.insert(bytes);
    if (!r.deleted()) kept.push_back(bytes);
  }
  const std::size_t end = model::data_end(original);
  std::set<std::string> present;
  for (std::size_t at = 512; at + 512 <= end; at += 512) {
    std::string bytes = after.substr(at, 512);
    if (known.count(bytes) == 0) {
      return "slot " + std::to_string(at / 512) +
             " holds neither a record nor a blank";
    }
    present.insert(std::move(bytes));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (present.count(kept[i]) == 0)
      return "kept record " + std::to_string(i + 1) + " lost";
  }
  return {};
}

// A purge run to the end over what an interrupted one left: nothing of
// the original lost, nothing flagged deleted left.
inline std::string check_repurged(const std::string& original,
                                  const std::string& after) {
  std::string err = check_frame(original, after);
  if (err.empty()) err = check_slots(original, after);
  if (!err.empty()) return err;
  for (const model::Record& r : model::slots(after)) {
    if (r.deleted())
      return "a record flagged deleted is left at byte " +
             std::to_string(r.begin);
  }
  return {};
}

}  // namespace integrity
