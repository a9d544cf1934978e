// The purge done the plain way, for the benchmark to measure against:
// two stdio streams, one getc or putc per byte, every kept record written
// back. It flushes to disk at the end, as dbpurge does, so that both pay
// for the same durability. Not installed.
#include <unistd.h>

#include <cstdio>

namespace {

int read_record(std::FILE* f, char* buf) {
  int n = 0;
  while (n < 512) {
    const int c = std::getc(f);
    if (c == EOF || c == 0x1a) break;
    if (c == '\r') continue;
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[n] = '\0';
  return n;
}

void write_record(std::FILE* f, const char* buf, int n) {
  for (int i = 0; i < n; ++i) {
    if (buf[i] == '\n') std::putc('\r', f);
    std::putc(buf[i], f);
  }
}

}  // namespace

int main() {
  std::fputs("Removing deleted records from the cocktail database...", stdout);
  std::FILE* in = std::fopen("sp.dat", "rb");
  std::FILE* out = std::fopen("sp.dat", "r+b");
  if (in == nullptr || out == nullptr) return 255;
  std::fseek(in, 512, SEEK_SET);
  std::fseek(out, 512, SEEK_SET);
  char buf[513];
  unsigned long total = 0, kept = 0;
  int n;
  while ((n = read_record(in, buf)) > 0) {
    ++total;
    if (n > 502 && buf[502] == 'y') continue;
    ++kept;
    write_record(out, buf, n);
  }
  std::fclose(in);
  for (; kept < total; ++kept) {
    for (int i = 0; i < 512; ++i) std::putc(' ', out);
  }
  const bool ok = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  return std::fclose(out) == 0 && ok ? 0 : 255;
}
