#include "cli/output.h"

#include <cerrno>

#include "cli/diagnostics.h"
#include "cli/exit_status.h"
#include "journal/name.h"

namespace cli {

std::string_view Output::name() const {
  return to_standard_output() ? std::string_view(kStandardOutputName)
                              : std::string_view(path_);
}

io::Status Output::open_stream() {
  if (to_standard_output()) return {};
  return stream_.open(path_, &streaming_);
}

io::Status Output::open_file(os::File& database,
                             const std::string& database_name,
                             bool journal_too) {
  if (to_standard_output() || streaming_) return {};
  // What lies there now: nothing, or a regular file that is not the
  // database. One that cannot be read cannot be the database either,
  // which was.
  std::unique_ptr<os::File> there;
  io::Status st = fs_.open(path_, os::OpenMode::kRead, &there);
  const bool exists = st.ok() || st.code() == EACCES;
  if (st.ok()) {
    os::FileFacts facts;
    os::FileFacts db;
    st = there->facts(&facts);
    if (st.ok()) st = database.facts(&db);
    st.update(there->close());
    if (st.ok() && os::same_file(facts, db)) {
      return io::Status::because(kOutputIsDatabase);
    }
    if (!st.ok()) return st;
  } else if (st.code() != ENOENT && !exists) {
    return st;
  }
  // A link stays a link: the file it names is what is replaced, or made
  // where it names none yet.
  std::string place = path_;
  if (exists) {
    if (!fs_.real_path(path_, &place).ok()) place = path_;
  } else {
    st = fs_.link_target(path_, &place);
    if (!st.ok()) return st;
  }
  // Where a link that names nothing leads is checked too.
  if (journal_too && (journal::is_journal_place(fs_, path_, database_name) ||
                      journal::is_journal_place(fs_, place, database_name))) {
    return io::Status::because(kOutputIsJournal);
  }
  // What a run cut short left there (one a live run holds is its own).
  // Not being able to is no failure of this output: it would show, if
  // it mattered, as the temporary's own failure below.
  (void)os::remove_leftover_temporaries(fs_, place);
  st = os::WholeFile::begin(fs_, place, &whole_);
  if (!st.ok()) return st;
  st = fs_.copy_permissions(place, whole_->file());
  if (!st.ok()) return st;
  file_sink_.emplace(whole_->file(), 0);
  return {};
}

io::BufferedWriter& Output::writer() {
  // The sink is fixed on the first call: before open_file(), a named file's text would go to
  // standard output.
  if (!writer_) {
    if (whole_) {
      writer_.emplace(*file_sink_, kOutputBufferSize);
    } else if (streaming_) {
      writer_.emplace(stream_, kOutputBufferSize);
    } else {
      writer_.emplace(stdout_.sink(), stdout_.write_size(), to_terminal());
    }
  }
  return *writer_;
}

io::Status Output::close(io::Status written, bool complete) {
  if (streaming_) {
    streaming_ = false;
    written.update(stream_.close());
  } else if (whole_) {
    if (written.ok() && complete) {
      written = whole_->commit();
    } else {
      (void)whole_->abandon();  // what was there stays
    }
  }
  return written;
}

void Output::report(std::string_view prog, const io::Status& st) const {
  report_output(prog, name(), st, to_standard_output());
}

int end_output(std::string_view prog, Output& output, const io::Status& written,
               bool complete, std::string_view database,
               const io::Status& read) {
  // What was written is told first: a reader that went away explains a
  // read cut short, not the other way round.
  const io::Status closed = output.close(written, complete);
  if (!closed.ok()) {
    output.report(prog, closed);
    return kFailureStatus;
  }
  if (!read.ok()) return fail(prog, database, read);
  return 0;
}

}  // namespace cli
