// Makes the sample database examples/sp.dat: invented cocktails, a mix of
// favourites, system and user records, some flagged deleted, spare slots,
// and both ways a slot can be held on disk. The same bytes every time.
#include <cstdio>
#include <string>

namespace {

struct Entry {
  const char* name;
  char favourite;  // 'y' or ' '
  char kind;       // 'y' system, 'n' user, ' ' spare
  char deletion;   // 'y' deleted, 'n' live, ' ' spare
};

constexpr Entry kEntries[] = {
    {"Harbour Light Sour", 'y', 'y', 'n'},
    {"Copper Kettle Fizz", ' ', 'y', 'n'},
    {"Midnight Orchard", ' ', 'y', 'y'},
    {"Saltmarsh Martini", 'y', 'y', 'n'},
    {"Blue Lantern", ' ', 'n', 'n'},
    {"", ' ', ' ', ' '},
    {"Velvet Compass", 'y', 'n', 'n'},
    {"Foghorn Highball", ' ', 'y', 'y'},
    {"Old Quay Negroni", ' ', 'y', 'n'},
    {"Cardamom Sling", 'y', 'n', 'y'},
    {"Lighthouse Keeper's Punch", ' ', 'y', 'n'},
    {"Ginger Tidewater", ' ', 'n', 'n'},
    {"Amber Signal", ' ', 'n', 'y'},
    {"Driftwood Old Fashioned", 'y', 'y', 'n'},
    {"", ' ', ' ', ' '},
    {"Rhubarb Lighthouse Spritz With A Long Name", ' ', 'n', 'n'},
    {"Northern Rose Collins", ' ', 'y', 'n'},
    {"Smoke and Ladders", ' ', 'n', 'y'},
    {"Pelican Flip", 'y', 'n', 'n'},
    {"Tin Roof Julep", ' ', 'y', 'n'},
    {"Sea Glass Gimlet", ' ', 'y', 'y'},
    {"Quince Telegram", ' ', 'n', 'n'},
    {"Lamplighter", 'y', 'y', 'n'},
    {"Brass Button Daisy", ' ', 'n', 'n'},
    {"Gravel Road Rickey", ' ', 'n', 'y'},
    {"Cobalt Marina", ' ', 'y', 'n'},
    {"Juniper Ferry", 'y', 'n', 'n'},
    {"Night Train Cobbler", ' ', 'y', 'n'},
    {"", ' ', ' ', ' '},
    {"", ' ', ' ', ' '},
};

// 500 characters of name and padding, the flags, then either 9 more
// characters or 7 and CR LF: the two forms of a 512-byte slot.
std::string slot(const Entry& e, bool crlf) {
  std::string s = e.name;
  s.resize(500, ' ');
  s += e.favourite;
  s += e.kind;
  s += e.deletion;
  if (crlf) {
    s.resize(510, ' ');
    s += "\r\n";
  } else {
    s.resize(512, ' ');
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT\n");
    return 2;
  }
  std::string header = "COCKTAIL DATABASE, SAMPLE EDITION";
  header.resize(510, ' ');
  header += "\r\n";
  std::string data = header;
  int i = 0;
  for (const Entry& e : kEntries) data += slot(e, i++ % 3 == 1);

  std::FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0 || !ok) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
