/*
 * Passes buffers to a worker thread, which writes them to the next sink while the caller fills
 * another. One job at most is in hand: write_buffer() sets busy_ and the worker clears it, both
 * under the mutex, and whoever writes or destroys the sink waits for that first. A failure of the
 * worker is kept in status_, which the next wait() returns.
 */
#include "cli/background_sink.h"

#include <system_error>
#include <utility>

namespace cli {

using io::Status;

BackgroundSink::~BackgroundSink() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Status BackgroundSink::write(const char* buf, std::size_t n) {
  Status before = wait();
  if (!before.ok()) return before;
  return next_.write(buf, n);
}

Status BackgroundSink::write_buffer(std::unique_ptr<char[]>* buf, std::size_t n,
                                    std::size_t capacity) {
  Status before = wait();
  if (!before.ok()) return before;
  // Output that fits in one buffer never waits for a thread to start.
  if (first_) {
    first_ = false;
    return next_.write(buf->get(), n);
  }
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return next_.write(buf->get(), n);
    }
  }
  {
    // The worker is idle: the buffer it wrote last is free again.
    const std::lock_guard<std::mutex> lock(mu_);
    if (job_ != nullptr) {
      spare_ = std::move(job_);
      spare_capacity_ = job_capacity_;
    }
    if (spare_capacity_ < capacity) {
      spare_ = std::make_unique_for_overwrite<char[]>(capacity);
      spare_capacity_ = capacity;
    }
    // The caller's full buffer becomes the job and the spare, of at least `capacity` bytes, takes
    // its place; its contents mean nothing.
    job_ = std::exchange(*buf, std::move(spare_));
    job_size_ = n;
    job_capacity_ = capacity;
    spare_capacity_ = 0;
    busy_ = true;
  }
  cv_.notify_all();
  return Status();
}

Status BackgroundSink::wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !busy_; });
  return status_;
}

void BackgroundSink::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || stop_; });
    if (!busy_) return;  // stopped
    const char* const bytes = job_.get();
    const std::size_t n = job_size_;
    // Unlocked during the slow write; job_ stays valid, because write_buffer() replaces it only
    // once busy_ is false.
    lock.unlock();
    const Status st = next_.write(bytes, n);
    lock.lock();
    status_.update(st);
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace cli
