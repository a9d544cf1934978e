#include "journal/checksum.h"

namespace journal {

#if defined(DB_XXH3_AVX2)
void xxh3_update_avx2(XXH3_state_t* state, const void* bytes, size_t n);
XXH64_hash_t xxh3_64_avx2(const void* bytes, size_t n);

namespace {

bool cpu_has_avx2() {
  __builtin_cpu_init();  // may run before the runtime's own initialisation
  return __builtin_cpu_supports("avx2") != 0;
}

// Chosen once: the same sums either way, only the steps differ.
const bool kAvx2 = cpu_has_avx2();

}  // namespace
#endif

void Checksum::update(std::string_view bytes) {
#if defined(DB_XXH3_AVX2)
  if (kAvx2) {
    xxh3_update_avx2(&state_, bytes.data(), bytes.size());
    return;
  }
#endif
  XXH3_64bits_update(&state_, bytes.data(), bytes.size());
}

std::uint64_t Checksum::of_long(std::string_view bytes) {
#if defined(DB_XXH3_AVX2)
  if (kAvx2) return xxh3_64_avx2(bytes.data(), bytes.size());
#endif
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace journal
