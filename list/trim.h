// A value without the spaces at its end. Most of a record's 500
// characters of text are padding, so the spaces are passed over many at
// a time from the end: with SSE2 64 bytes with four compares and one
// test, then 16, the last non-space found in the block's mask; the
// bytes left (and every byte without SSE2) one at a time.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace list {

// The size of p[0, n) without its trailing spaces.
inline std::size_t size_without_trailing_spaces(const char* p, std::size_t n) {
#if defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  const auto others_at = [&](std::size_t at) {  // zero where a space
    return _mm_xor_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), spaces);
  };
  while (n >= 64) {
    const std::size_t at = n - 64;
    const __m128i any =
        _mm_or_si128(_mm_or_si128(others_at(at), others_at(at + 16)),
                     _mm_or_si128(others_at(at + 32), others_at(at + 48)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff)
      break;
    n = at;
  }
  while (n >= 16) {
    const auto others =
        static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(
                                  others_at(n - 16), _mm_setzero_si128())) &
                              0xffff);
    // The highest bit set is the last non-space of the 16.
    if (others != 0) {
      return n - 16 + 32 - static_cast<std::size_t>(__builtin_clz(others));
    }
    n -= 16;
  }
#endif
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

}  // namespace list
