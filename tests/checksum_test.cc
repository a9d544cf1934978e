// XXH3 as the journal uses it: pinned to xxHash's published sanity
// vectors, so that a journal written by one build is read by another,
// and the running sum in pieces equal to the sum of the whole.
#include "journal/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// xxHash's sanity buffer: each byte the top byte of a generator stepped
// by the 64-bit prime.
std::string sanity_buffer(std::size_t n) {
  std::string b(n, '\0');
  std::uint64_t gen = 2654435761u;
  for (char& c : b) {
    c = static_cast<char>(gen >> 56);
    gen *= 11400714785074694797u;
  }
  return b;
}

TEST(Checksum, PublishedXxh3Vectors) {
  // XXH3_64bits with seed 0, one length for each way XXH3 hashes.
  const struct {
    std::size_t length;
    std::uint64_t sum;
  } vectors[] = {
      {0, 0x2D06800538D394C2u},    {1, 0xC44BDFF4074EECDBu},
      {6, 0x27B56A84CD2D7325u},    {12, 0xA713DAF0DFBB77E7u},
      {24, 0xA3FE70BF9D3510EBu},   {48, 0x397DA259ECBA1F11u},
      {80, 0xBCDEFBBB2C47C90Au},   {195, 0xCD94217EE362EC3Au},
      {403, 0xCDEB804D65C6DEA4u},  {512, 0x617E49599013CB6Bu},
      {2048, 0xDD59E2C3A5F038E0u}, {2240, 0x6E73A90539CF2948u},
      {2367, 0xCB37AEB9E5D361EDu},
  };
  const std::string buffer = sanity_buffer(2367);
  for (const auto& v : vectors) {
    const std::string_view bytes(buffer.data(), v.length);
    EXPECT_EQ(journal::Checksum::of(bytes), v.sum) << v.length;
    // The running sum, in pieces of every size from one byte up.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
      journal::Checksum running;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        running.update(bytes.substr(at, piece));
      }
      EXPECT_EQ(running.value(), v.sum) << v.length << " in " << piece;
    }
  }
}

TEST(Checksum, ACopyGoesOnFromWhereItWas) {
  const std::string buffer = sanity_buffer(2367);
  journal::Checksum a;
  a.update(std::string_view(buffer).substr(0, 300));
  journal::Checksum b = a;
  b.update(std::string_view(buffer).substr(300));
  a.update(std::string_view(buffer).substr(300));
  EXPECT_EQ(a.value(), 0xCB37AEB9E5D361EDu);
  EXPECT_EQ(b.value(), a.value());
  a.reset();
  EXPECT_EQ(a.value(), 0x2D06800538D394C2u);
}

}  // namespace
