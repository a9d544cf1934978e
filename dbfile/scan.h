// Finding the bytes that the text rules treat specially (CR, LF, SUB),
// many bytes at a time. All three lie below 0x20, so a block with no byte
// below 0x20 is passed over with one test; only then are bytes compared.
#pragma once

#include <cstddef>

#include "dbfile/layout.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dbfile {

inline bool is_special(char c) { return c == kCR || c == kLF || c == kSUB; }

// The index of the first CR, LF or SUB in p[0, n), or n when there is none.
inline std::size_t find_special(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x1f);
  const __m128i cr = _mm_set1_epi8(kCR);
  const __m128i lf = _mm_set1_epi8(kLF);
  const __m128i sub = _mm_set1_epi8(kSUB);
  for (; i + 64 <= n; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    const __m128i a = _mm_loadu_si128(v);
    const __m128i b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2);
    const __m128i d = _mm_loadu_si128(v + 3);
    const __m128i m = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    // min(m, 0x1f) == m exactly where m <= 0x1f: some byte is a control byte.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(m, below), m)) != 0) break;
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
        _mm_cmpeq_epi8(v, sub));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (is_special(p[i])) return i;
  }
  return n;
}

}  // namespace dbfile
