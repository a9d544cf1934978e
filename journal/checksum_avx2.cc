// XXH3's update and one-shot sum, compiled for AVX2 (this file alone is), for
// the processors that have it: the library's own code, 32 bytes a step. It
// includes nothing but the library, so that no inline function of
// another header is made here for AVX2 and then used where AVX2 is not.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace journal {

void xxh3_update_avx2(XXH3_state_t* state, const void* bytes, size_t n) {
  XXH3_64bits_update(state, bytes, n);
}

XXH64_hash_t xxh3_64_avx2(const void* bytes, size_t n) {
  return XXH3_64bits(bytes, n);
}

}  // namespace journal
