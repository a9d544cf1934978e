/*
 * Makes a fresh directory, runs programs in it by fork and execv with their output sent to files,
 * and removes the tree at the end. The parent waits for the child before it reads those files
 * back. A child that cannot be set up or started exits with 127, so the caller sees a status, not
 * an exception.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "tests/program_runner.h"

namespace testing_support {

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr ? tmp : "/tmp") + "/dbtest.XXXXXX";
  // mkdtemp replaces the X's in place, so templ holds the real name only after the call.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

ScratchDir::ScratchDir(const std::string& root) {
  std::string templ = root + "/dbtest.XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // Make everything removable again (tests take permissions away).
  const std::string cmd =
      "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  // A directory left behind fails no test (and a destructor cannot).
  const int status = std::system(cmd.c_str());
  static_cast<void>(status);
}

bool ScratchDir::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(file(name).c_str(), &st) == 0;
}

RunResult ScratchDir::run(const std::string& program,
                          const std::vector<std::string>& args,
                          const std::string& stdout_path,
                          const std::string& stdin_path) const {
  const std::string out_path =
      stdout_path.empty() ? path_ + "/.stdout" : stdout_path;
  const std::string err_path = path_ + "/.stderr";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // Opened before the chdir, so a relative stdout_path starts from the caller's directory. The
    // copies dup2 makes lack O_CLOEXEC and survive the exec.
    const int out = ::open(out_path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(err_path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(path_.c_str()) != 0) {
      ::_exit(127);
    }
    // After the chdir, a relative stdin_path or program is looked up in the scratch directory.
    if (!stdin_path.empty()) {
      const int in = ::open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0 || ::dup2(in, 0) < 0) ::_exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  RunResult r;
  // A child killed by a signal has no exit status and gives -1.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (stdout_path.empty()) {
    r.out = read(".stdout");
    ::unlink(out_path.c_str());
  }
  r.err = read(".stderr");
  ::unlink(err_path.c_str());
  return r;
}

}  // namespace testing_support
