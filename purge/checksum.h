// A fast 64-bit checksum over a stream of bytes, for the journal: it
// tells a block that was stored whole from one torn or never written.
// Not for defence against anyone: a crash is the only adversary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace purge {

// The stream is taken in stripes of 32 bytes, each feeding four 8-byte lanes; bytes short of a
// stripe wait in stripe_, so the sum does not depend on how the stream was cut into updates.
// value() changes nothing, so it can be read midway and updates can go on.
class Checksum {
 public:
  void update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    total_ += n;
    // With 20 bytes waiting, an update of 50 first adds 12 to fill the stripe, then takes one
    // whole stripe of 32 and leaves 6 waiting.
    if (pending_ > 0) {
      const std::size_t k = n < kStripe - pending_ ? n : kStripe - pending_;
      std::memcpy(stripe_ + pending_, p, k);
      pending_ += k;
      p += k;
      n -= k;
      if (pending_ < kStripe) return;
      consume(stripe_);
      pending_ = 0;
    }
    for (; n >= kStripe; p += kStripe, n -= kStripe) consume(p);
    std::memcpy(stripe_, p, n);
    pending_ = n;
  }

  std::uint64_t value() const {
    std::uint64_t h;
    // Below one stripe the lanes still hold their starting values and are left out.
    if (total_ >= kStripe) {
      h = rotl(lane_[0], 1) + rotl(lane_[1], 7) + rotl(lane_[2], 12) +
          rotl(lane_[3], 18);
      for (const std::uint64_t v : lane_) {
        h = (h ^ round(0, v)) * kP1 + kP4;  // cppcheck-suppress useStlAlgorithm
      }
    } else {
      h = kP5;
    }
    h += total_;
    std::size_t i = 0;
    // Thirteen waiting bytes go in as one word of 8 and then 5 single bytes.
    for (; i + 8 <= pending_; i += 8) {
      h ^= round(0, load64(stripe_ + i));
      h = rotl(h, 27) * kP1 + kP4;
    }
    for (; i < pending_; ++i) {
      h ^= stripe_[i] * kP5;
      h = rotl(h, 11) * kP1;
    }
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
  }

  static std::uint64_t of(std::string_view bytes) {
    Checksum c;
    c.update(bytes);
    return c.value();
  }

 private:
  static constexpr std::size_t kStripe = 32;
  static constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87u;
  static constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Fu;
  static constexpr std::uint64_t kP3 = 0x165667B19E3779F9u;
  static constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63u;
  static constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5u;

  static std::uint64_t rotl(std::uint64_t x, int r) {
    // r must be from 1 to 63, since a shift by 64 is undefined.
    return (x << r) | (x >> (64 - r));
  }
  static std::uint64_t round(std::uint64_t acc, std::uint64_t in) {
    return rotl(acc + in * kP2, 31) * kP1;
  }
  static std::uint64_t load64(const unsigned char* p) {
    std::uint64_t v;
    // Copied because p may be unaligned; the word takes the machine's byte order, so the sum
    // depends on it.
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  void consume(const unsigned char* p) {
    for (std::size_t i = 0; i < 4; ++i) {
      lane_[i] = round(lane_[i], load64(p + 8 * i));
    }
  }

  std::uint64_t lane_[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
  unsigned char stripe_[kStripe] = {};
  std::size_t pending_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace purge
