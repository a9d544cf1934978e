// Standard output written by a second thread. Into a pipe the copy of
// each buffer into the kernel takes about a quarter of a listing's time;
// done by another thread it overlaps the making of the next buffer rather
// than following it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "io/buffered_writer.h"
#include "io/status.h"

namespace cli {

class BackgroundSink final : public io::Sink {
 public:
  // Writes to `next`, which must outlive this sink.
  explicit BackgroundSink(io::Sink& next) : next_(next) {}
  // Waits for the write in progress.
  ~BackgroundSink() override;
  BackgroundSink(const BackgroundSink&) = delete;
  BackgroundSink& operator=(const BackgroundSink&) = delete;

  // At once, after what was handed over before.
  io::Status write(const char* buf, std::size_t n) override;
  // Takes `*buf` to write in the background and gives back the buffer
  // of the write before; returns the first failure seen so far. The
  // first buffer, and any where no thread can be started, is written at
  // once.
  io::Status write_buffer(std::unique_ptr<char[]>* buf, std::size_t n,
                          std::size_t capacity) override;
  io::Status wait() override;

 private:
  void run();

  io::Sink& next_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<char[]> job_;  // being written while busy_
  std::size_t job_size_ = 0;
  std::size_t job_capacity_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  bool first_ = true;  // the first buffer is written at once
  io::Status status_;  // the first failure
  std::unique_ptr<char[]> spare_;
  std::size_t spare_capacity_ = 0;
  std::thread worker_;  // started by the second write_buffer()
};

}  // namespace cli
