// Finding the bytes that the text rules treat specially (CR, LF, SUB),
// many bytes at a time. All three lie below 0x20, so a block with no byte
// below 0x20 is passed over with one test; only then are bytes compared.
// Internal to the record stream: RecordReader::read() is the one user,
// and its tests check these scans through it.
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
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(m, below), m)) != 0)
      break;
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                     _mm_cmpeq_epi8(v, sub));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0)
      return i + static_cast<std::size_t>(
                     __builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (is_special(p[i])) return i;
  }
  return n;
}

// How a whole slot of kSlotSize bytes at `p` reads back, when it keeps to
// the layout: kSlotSize for 512 characters with no CR, LF or SUB;
// kSlotSize - 1 for 510 such characters and CR LF; 0 for anything else,
// which the caller reads byte by byte.
inline std::size_t slot_form_exact(const char* p) {
  if (find_special(p, kSlotSize - 2) != kSlotSize - 2) return 0;
  const char a = p[kSlotSize - 2];
  const char b = p[kSlotSize - 1];
  if (!is_special(a) && !is_special(b)) return kSlotSize;
  if (a == kCR && b == kLF) return kSlotSize - 1;
  return 0;
}

static_assert(kSlotSize == 512, "the slot scans below unroll 512 bytes");

// The same, by the common case: a slot whose only bytes below 0x20 are a
// final CR LF, or none at all. Any other control byte (a TAB, say) sends
// it to the exact test.
inline std::size_t slot_form(const char* p) {
#if defined(__SSE2__)
  const auto* v = reinterpret_cast<const __m128i*>(p);
  // Bytes 0-479: the smallest of them, in two chains of minimums,
  // unrolled, so that the loads overlap.
  __m128i m = _mm_loadu_si128(v);
  __m128i n = _mm_loadu_si128(v + 1);
#pragma GCC unroll 16
  for (int i = 2; i < 30; i += 2) {
    m = _mm_min_epu8(m, _mm_loadu_si128(v + i));
    n = _mm_min_epu8(n, _mm_loadu_si128(v + i + 1));
  }
  m = _mm_min_epu8(m, n);
  const __m128i below = _mm_set1_epi8(0x1f);
  const bool head_clean =
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(m, below), m)) == 0;
  // Bytes 480-511: which of them are control bytes, one bit each.
  const __m128i c = _mm_loadu_si128(v + 30);
  const __m128i d = _mm_loadu_si128(v + 31);
  const unsigned tail =
      static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(c, below), c))) |
      static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, below), d)))
          << 16;
  // Anything but the two common forms goes to the exact test.
  if (head_clean) {
    if (tail == 0) return kSlotSize;
    if (tail == 0xc0000000u && p[kSlotSize - 2] == kCR &&
        p[kSlotSize - 1] == kLF) {
      return kSlotSize - 1;
    }
  }
#endif
  return slot_form_exact(p);
}

}  // namespace dbfile
