// XXH3, 64 bits, over a stream of bytes: what the journal stores to tell
// a block stored whole from one torn or never written, and a file that
// holds what a purge left from one that does not. A crash or a restored
// backup is the only adversary, not anyone's intent.
#pragma once

#include <cstdint>
#include <string_view>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace journal {

class Checksum {
 public:
  Checksum() { reset(); }
  Checksum(const Checksum& other) { XXH3_copyState(&state_, &other.state_); }
  Checksum& operator=(const Checksum& other) {
    XXH3_copyState(&state_, &other.state_);
    return *this;
  }
  ~Checksum() = default;

  void reset() {
    XXH3_INITSTATE(&state_);
    XXH3_64bits_reset(&state_);
  }
  // 32 bytes a step where the processor has AVX2 (journal/checksum.cc).
  void update(std::string_view bytes);
  // The sum of all the bytes so far; more may follow.
  std::uint64_t value() const { return XXH3_64bits_digest(&state_); }

  static std::uint64_t of(std::string_view bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
  }
  // The same sum, 32 bytes a step where the processor has AVX2: twice as
  // fast on a slot's 512 bytes (a record's fingerprint, in
  // journal/lost_mark.h).
  static std::uint64_t of_long(std::string_view bytes);

 private:
  XXH3_state_t state_;
};

}  // namespace journal
