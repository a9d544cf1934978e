#include "cli/database.h"

#include "cli/diagnostics.h"
#include "cli/option_parser.h"
#include "journal/lookup.h"

namespace cli {

io::Status refuse_interrupted(os::FileSystem& fs, os::File& file,
                              const std::string& name) {
  return journal::check_not_interrupted(fs, file, name);
}

io::Status open_database(std::string_view prog, const std::string& operand,
                         const Opening& how, Database* db) {
  db->from_standard_input = how.standard_input && operand == kStandardStream;
  db->name =
      db->from_standard_input ? std::string(kStandardInputName) : operand;
  if (db->from_standard_input) return os::open_standard_input(&db->file);

  os::FileSystem& fs = os::system_file_system();
  io::Status st = fs.open(db->name, how.mode, &db->file);
  if (!st.ok()) return st;
  const os::LockKind kind = how.mode == os::OpenMode::kRead
                                ? os::LockKind::kShared
                                : os::LockKind::kExclusive;
  st = db->file->lock(kind, [&] {
    if (how.on_wait) {
      how.on_wait(db->name);
    } else {
      report(prog, db->name, kWaitingForLock);
    }
  });
  if (st.ok() && how.interrupted) st = how.interrupted(fs, *db->file, db->name);
  return st;
}

std::optional<int> select_slots(const ProgramText& program, Database& db,
                                const dbfile::SlotSet& set,
                                dbfile::Selection* slots) {
  *slots = {set, {}};
  if (db.from_standard_input) return std::nullopt;
  if (const io::Status st = dbfile::find_slots(*db.file, set, &slots->found);
      !st.ok()) {
    return fail(program.name, db.name, st);
  }
  const std::string why = slots->found.problem(set, quoted(db.name));
  if (!why.empty()) return refuse(program, why);
  return std::nullopt;
}

}  // namespace cli
