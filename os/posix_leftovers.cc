// A few slots, each holding the name of a live temporary or nothing. A
// handler may run on any thread, at any point of the others' work, and
// may only call what is async-signal-safe: it reads each slot once,
// atomically, and unlinks what it finds. A name once published is never
// freed or changed: a handler that read it just before it was unwatched
// may still be unlinking it (which then fails, harmlessly). The programs
// watch a handful of names in a run; each keeps its few bytes till exit.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "os/leftovers.h"

namespace os {

namespace {

constexpr int kSlots = 16;
constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

std::array<std::atomic<const char*>, kSlots> g_live{};
// Who watches each: a child forked from the program (which would run
// the same handlers) removes nothing of its parent's.
std::array<std::atomic<pid_t>, kSlots> g_owner{};

void remove_live() {
  const pid_t me = ::getpid();
  for (std::size_t i = 0; i < g_live.size(); ++i) {
    const char* path = g_live[i].load();
    if (path != nullptr && g_owner[i].load() == me) (void)::unlink(path);
  }
}

extern "C" void remove_and_end(int sig) {
  remove_live();
  // Ends as the signal would have: the default action, raised again
  // (held until this handler returns).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)::sigaction(sig, &dfl, nullptr);
  (void)::raise(sig);
}

extern "C" void remove_at_exit() { remove_live(); }

// What only the watching threads touch: the names' storage.
std::mutex g_mu;
std::vector<std::unique_ptr<char[]>>& names() {
  static auto* kept = new std::vector<std::unique_ptr<char[]>>;
  return *kept;
}

void install_once() {
  static const bool installed = [] {
    for (const int sig : kSignals) {
      struct sigaction before {};
      if (::sigaction(sig, nullptr, &before) != 0) continue;
      // A signal the caller chose to ignore (nohup) stays ignored, and
      // one the program handles itself is left to it.
      if (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO) != 0) {
        continue;
      }
      struct sigaction now {};
      now.sa_handler = remove_and_end;
      sigemptyset(&now.sa_mask);
      for (const int other : kSignals) sigaddset(&now.sa_mask, other);
      (void)::sigaction(sig, &now, nullptr);
    }
    return std::atexit(remove_at_exit) == 0;
  }();
  (void)installed;
}

}  // namespace

int watch_temporary(const std::string& path) {
  const std::lock_guard<std::mutex> held(g_mu);
  install_once();
  for (int i = 0; i < kSlots; ++i) {
    auto& slot = g_live[static_cast<std::size_t>(i)];
    if (slot.load() != nullptr) continue;
    auto copy = std::make_unique<char[]>(path.size() + 1);
    std::memcpy(copy.get(), path.c_str(), path.size() + 1);
    g_owner[static_cast<std::size_t>(i)].store(::getpid());
    slot.store(copy.get());
    names().push_back(std::move(copy));
    return i;
  }
  return -1;
}

void unwatch_temporary(int token) {
  if (token < 0 || token >= kSlots) return;
  g_live[static_cast<std::size_t>(token)].store(nullptr);
}

}  // namespace os
