#include "text/code_page.h"

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>
#else
#include <iconv.h>

#include <cerrno>
#endif

namespace text {
namespace {

// The length of the well-formed UTF-8 sequence (RFC 3629) at the start of
// `s`, or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_sequence(std::string_view s) {
  const auto at = [&](std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  };
  const unsigned c = at(0);
  if (c < 0x80) return 1;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return n;
}

// What a converter passed on that is not well-formed UTF-8 (glibc's
// UTF-8 to UTF-8 lets code points past U+10FFFF through) becomes
// `replacement`, one for each byte that starts no sequence.
void make_well_formed(std::string* s, std::size_t from,
                      std::string_view replacement) {
  std::size_t i = from;
  while (i < s->size()) {
    const std::size_t n = utf8_sequence(std::string_view(*s).substr(i, 4));
    if (n != 0) {
      i += n;
      continue;
    }
    s->replace(i, 1, replacement);
    i += replacement.size();
  }
}

}  // namespace

bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = utf8_sequence(s.substr(i, 4));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

#ifdef _WIN32

struct CodePage::Converter {
  UINT code_page;
};

namespace {

// The names of the usual code pages, and cpNNN / windows-NNN / ibmNNN for
// any other number Windows knows.
UINT code_page_number(const std::string& name) {
  std::string n;
  for (const char c : name) {
    if (c != '-' && c != '_')
      n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  struct Named {
    const char* name;
    UINT number;
  };
  static const Named kNames[] = {
      {"utf8", CP_UTF8},  {"latin1", 28591},    {"iso88591", 28591},
      {"l1", 28591},      {"iso885915", 28605}, {"ascii", 20127},
      {"usascii", 20127}, {"ibmpc", 437},
  };
  const auto* known = std::find_if(std::begin(kNames), std::end(kNames),
                                   [&](const Named& k) { return n == k.name; });
  if (known != std::end(kNames)) return known->number;
  for (const char* prefix : {"cp", "windows", "ibm", "dos"}) {
    const std::size_t len = std::strlen(prefix);
    if (n.size() > len && n.compare(0, len, prefix) == 0) {
      UINT number = 0;
      for (std::size_t i = len; i < n.size(); ++i) {
        if (n[i] < '0' || n[i] > '9' || number > 100000) return 0;
        number = number * 10 + static_cast<UINT>(n[i] - '0');
      }
      return number;
    }
  }
  return 0;
}

// UTF-16 to UTF-8, appended.
void append_utf8(const wchar_t* w, int n, std::string* out) {
  if (n <= 0) return;
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, w, n, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  const std::size_t at = out->size();
  out->resize(at + static_cast<std::size_t>(size));
  WideCharToMultiByte(CP_UTF8, 0, w, n, out->data() + at, size, nullptr,
                      nullptr);
}

}  // namespace

std::unique_ptr<CodePage> CodePage::open(const std::string& name) {
  const UINT number = code_page_number(name);
  CPINFO info;
  if (number == 0 || !IsValidCodePage(number) || !GetCPInfo(number, &info))
    return nullptr;
  std::unique_ptr<CodePage> cp(new CodePage());
  cp->converter_ = std::make_unique<Converter>(Converter{number});
  cp->single_byte_ = info.MaxCharSize == 1;
  if (cp->single_byte_) {
    for (int b = 0; b < 256; ++b) {
      const char in = static_cast<char>(b);
      wchar_t w[2];
      const int n =
          MultiByteToWideChar(number, MB_ERR_INVALID_CHARS, &in, 1, w, 2);
      std::string u;
      append_utf8(w, n, &u);
      if (n > 0 && u.size() <= 4) {
        const auto i = static_cast<std::size_t>(b);
        std::memcpy(cp->utf8_[i].data(), u.data(), u.size());
        cp->utf8_size_[i] = static_cast<unsigned char>(u.size());
      }
    }
    cp->note_ascii();
  }
  return cp;
}

CodePage::~CodePage() = default;

void CodePage::convert_slow(std::string_view bytes, std::string* out,
                            std::string_view replacement) {
  // Windows puts U+FFFD in for what it cannot map; the terminal's
  // replacement is put in for that afterwards. Each call converts the
  // whole value and keeps nothing back for the next (the table is made
  // a byte to a call so too): there is nothing to flush.
  if (bytes.empty()) return;
  const int in = static_cast<int>(bytes.size());
  // Asked for the size first: a byte may give more than one UTF-16 unit.
  const int size = MultiByteToWideChar(converter_->code_page, 0, bytes.data(),
                                       in, nullptr, 0);
  std::vector<wchar_t> w(static_cast<std::size_t>(size > 0 ? size : 0));
  const int n = size > 0 ? MultiByteToWideChar(converter_->code_page, 0,
                                               bytes.data(), in, w.data(), size)
                         : 0;
  if (n <= 0) {
    // Nothing to be had: the value is not dropped, each byte is replaced.
    for (std::size_t i = 0; i < bytes.size(); ++i) out->append(replacement);
    return;
  }
  if (replacement != kReplacement) {
    for (int i = 0; i < n; ++i) {
      if (w[static_cast<std::size_t>(i)] == 0xFFFD)
        w[static_cast<std::size_t>(i)] = L'?';
    }
  }
  append_utf8(w.data(), n, out);
}

struct CharacterSet::Converter {};

std::unique_ptr<CharacterSet> CharacterSet::open(const std::string&) {
  return nullptr;
}

CharacterSet::~CharacterSet() = default;

void CharacterSet::from_utf8(std::string_view utf8, std::string* out) {
  out->append(utf8);
}

#else

// A converter, closed with its owner.
struct Iconv {
  explicit Iconv(iconv_t d) : cd(d) {}
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  ~Iconv() { iconv_close(cd); }
  iconv_t cd;
};

struct CodePage::Converter : Iconv {
  using Iconv::Iconv;
};

namespace {

// Appends to `*out` what `cd` still holds and returns it to its initial
// state. Some converters (CP1255, CP1258) hold each letter back in case a
// combining mark follows; without this the letter is lost.
void flush(iconv_t cd, std::string* out) {
  char buf[64];
  char* op = buf;
  std::size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  out->append(buf, static_cast<std::size_t>(op - buf));
}

// `in` converted through `cd` onto `out`. Where iconv stops at what it
// cannot convert, what came before is kept, the state returned to the
// initial one (a shift back, in a set that shifts), and `bad` is handed
// the rest: it writes what stands in its place and says how many bytes
// to pass over.
template <typename Bad>
void convert_all(iconv_t cd, std::string_view in, std::string* out, Bad bad) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv's interface takes a pointer to non-const input it never writes.
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  char buf[1024];
  while (il > 0) {
    char* op = buf;
    std::size_t ol = sizeof buf;
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    out->append(buf, static_cast<std::size_t>(op - buf));
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    flush(cd, out);
    const std::size_t skip = std::min(bad(std::string_view(ip, il)), il);
    ip += skip;
    il -= skip;
  }
  flush(cd, out);  // the value's last letter, held back
}

}  // namespace

std::unique_ptr<CodePage> CodePage::open(const std::string& name) {
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own error value
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::unique_ptr<CodePage> cp(new CodePage());
  cp->converter_ = std::make_unique<Converter>(cd);
  // One byte per character, each converted alone, unless some byte alone
  // is the start of a longer sequence (iconv then wants more input), only
  // shifts the converter's state (it gives nothing, even when flushed:
  // UTF-7's '+'), or gives more than the table holds for a byte.
  cp->single_byte_ = true;
  std::string u;
  for (int b = 0; b < 256 && cp->single_byte_; ++b) {
    char in = static_cast<char>(b);
    char buf[16];
    char* ip = &in;
    std::size_t il = 1;
    char* op = buf;
    std::size_t ol = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    if (r == static_cast<std::size_t>(-1)) {
      // Not mapped (EILSEQ), or the start of a sequence.
      if (errno == EINVAL) cp->single_byte_ = false;
      continue;
    }
    u.assign(buf, static_cast<std::size_t>(op - buf));
    flush(cd, &u);
    if (u.empty() || u.size() > 4) {
      cp->single_byte_ = false;
    } else {
      const auto i = static_cast<std::size_t>(b);
      std::memcpy(cp->utf8_[i].data(), u.data(), u.size());
      cp->utf8_size_[i] = static_cast<unsigned char>(u.size());
    }
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  cp->note_ascii();
  return cp;
}

CodePage::~CodePage() = default;

void CodePage::convert_slow(std::string_view bytes, std::string* out,
                            std::string_view replacement) {
  // Not mapped (EILSEQ) or cut short at the value's end (EINVAL): one
  // replacement, and on past the byte.
  convert_all(converter_->cd, bytes, out, [&](std::string_view /*rest*/) {
    out->append(replacement);
    return std::size_t{1};
  });
}

struct CharacterSet::Converter : Iconv {
  using Iconv::Iconv;
};

std::unique_ptr<CharacterSet> CharacterSet::open(const std::string& name) {
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own error value
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::unique_ptr<CharacterSet> set(new CharacterSet());
  set->converter_ = std::make_unique<Converter>(cd);
  return set;
}

CharacterSet::~CharacterSet() = default;

void CharacterSet::from_utf8(std::string_view utf8, std::string* out) {
  // A character the set lacks (EILSEQ), or one cut short (EINVAL): '?' in
  // its place, and on past the whole character.
  convert_all(converter_->cd, utf8, out, [&](std::string_view rest) {
    out->push_back('?');
    const std::size_t n = utf8_sequence(rest.substr(0, 4));
    return n == 0 ? std::size_t{1} : n;
  });
}

#endif

void CodePage::note_ascii() {
  ascii_as_is_ = true;
  for (std::size_t i = 0; i < 0x80; ++i) {
    if (utf8_size_[i] != 1 ||
        static_cast<std::size_t>(static_cast<unsigned char>(utf8_[i][0])) !=
            i) {
      ascii_as_is_ = false;
    }
  }
}

namespace {

// True when no byte of `bytes` has its top bit set; eight at a time.
bool all_ascii(std::string_view bytes) {
  std::size_t i = 0;
  std::uint64_t any = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, sizeof w);
    any |= w;
  }
  for (; i < bytes.size(); ++i) any |= static_cast<unsigned char>(bytes[i]);
  return (any & 0x8080808080808080u) == 0;
}

}  // namespace

void CodePage::to_utf8(std::string_view bytes, std::string* out,
                       std::string_view replacement) {
  if (!single_byte_) {
    const std::size_t from = out->size();
    convert_slow(bytes, out, replacement);
    make_well_formed(out, from, replacement);
    return;
  }
  // Text that is ASCII alone, as most is, goes out as it is.
  if (ascii_as_is_ && all_ascii(bytes)) {
    out->append(bytes);
    return;
  }
  // Into a buffer on the stack, in pieces that fit it at the longest,
  // each character as one fixed 4-byte copy, the pointer moved by its
  // length; a run of ASCII, which nearly every code page keeps as it is,
  // in one copy.
  char buf[2048];
  const std::size_t widest = replacement.size() > 4 ? replacement.size() : 4;
  const std::size_t piece = sizeof buf / widest;
  while (!bytes.empty()) {
    const std::size_t n = bytes.size() < piece ? bytes.size() : piece;
    char* p = buf;
    for (std::size_t k = 0; k < n; ++k) {
      const auto i = static_cast<unsigned char>(bytes[k]);
      if (i < 0x80 && ascii_as_is_) {
        std::size_t end = k + 1;
        while (end < n && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
        std::memcpy(p, bytes.data() + k, end - k);
        p += end - k;
        k = end - 1;
      } else if (utf8_size_[i] != 0) {
        std::memcpy(p, utf8_[i].data(), 4);
        p += utf8_size_[i];
      } else {
        std::memcpy(p, replacement.data(), replacement.size());
        p += replacement.size();
      }
    }
    out->append(buf, static_cast<std::size_t>(p - buf));
    bytes.remove_prefix(n);
  }
}

}  // namespace text
