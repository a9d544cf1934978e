// The listing done the plain way, for the benchmark to measure against:
// stdio, one getc per byte, one printf per line. Not installed.
#include <cstdio>

namespace {

// One record under the text rules: CRs dropped, SUB ends the data, up to
// and including a LF or 512 characters. Returns its length, 0 at the end.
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

}  // namespace

int main() {
  std::FILE* f = std::fopen("sp.dat", "rb");
  if (f == nullptr) return 255;
  std::fseek(f, 512, SEEK_SET);
  char buf[513];
  unsigned long slot = 0;
  while (read_record(f, buf) > 0) {
    ++slot;
    const char* fav = buf[500] == 'y' ? "favourite" : "         ";
    const char* kind = buf[501] == 'y'   ? "system"
                       : buf[501] == 'n' ? "user  "
                                         : "spare ";
    const char* del = buf[502] == 'y'   ? "deleted"
                      : buf[502] == 'n' ? "live   "
                                        : "       ";
    std::printf("\r\n%3lu,%.30s,%s,%s,%s", slot, buf, fav, kind, del);
  }
  return std::fclose(f) == 0 ? 0 : 255;
}
