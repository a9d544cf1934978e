// A value without the spaces at its end. Most of a record's 500
// characters of text are padding, so the spaces are passed over many at
// a time from the end: with AVX2 (chosen at run time) 128 bytes with four
// compares and one test, then 32; with SSE2 64, then 16; the last
// non-space found in the block's mask.
#pragma once

#include <cstddef>

#include "dbfile/scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace listing {

// The size of p[0, n) without its trailing spaces, a byte at a time.
inline std::size_t size_without_trailing_spaces_plain(const char* p,
                                                      std::size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return n;
}

inline std::size_t size_without_trailing_spaces_sse2(const char* p,
                                                     std::size_t n) {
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
  return size_without_trailing_spaces_plain(p, n);
}

#if defined(DBFILE_HAVE_AVX2_SCAN)
__attribute__((target("avx2"))) inline std::size_t
size_without_trailing_spaces_avx2(const char* p, std::size_t n) {
  const __m256i spaces = _mm256_set1_epi8(' ');
  while (n >= 128) {
    const auto* at = reinterpret_cast<const __m256i*>(p + n - 128);
    // Zero where a space.
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(at), spaces),
                        _mm256_xor_si256(_mm256_loadu_si256(at + 1), spaces)),
        _mm256_or_si256(_mm256_xor_si256(_mm256_loadu_si256(at + 2), spaces),
                        _mm256_xor_si256(_mm256_loadu_si256(at + 3), spaces)));
    if (_mm256_testz_si256(any, any) == 0) break;
    n -= 128;
  }
  while (n >= 32) {
    const __m256i block =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 32));
    const auto space_bits = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(block, spaces)));
    // The highest bit clear is the last non-space of the 32.
    if (space_bits != 0xffffffffu) {
      return n - static_cast<std::size_t>(__builtin_clz(~space_bits));
    }
    n -= 32;
  }
  return size_without_trailing_spaces_plain(p, n);
}
#endif

inline std::size_t size_without_trailing_spaces(const char* p, std::size_t n) {
#if defined(DBFILE_HAVE_AVX2_SCAN)
  static const bool avx2 = dbfile::cpu_has_avx2();
  if (avx2) return size_without_trailing_spaces_avx2(p, n);
#endif
  return size_without_trailing_spaces_sse2(p, n);
}

}  // namespace listing
