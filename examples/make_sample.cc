// Makes the sample database examples/sp.dat: invented cocktails, a mix of
// favourites, system and user records, some flagged deleted, spare slots,
// and both ways a slot can be held on disk. Each record holds a name and,
// after the name field, its recipe; both are in code page 437, as MS-DOS
// wrote them. The same bytes every time.
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Entry {
  const char* name;    // positions 0-29, longer only to show the cut
  const char* recipe;  // after the name field, up to position 499
  char favourite;      // 'y' or ' '
  char kind;           // 'y' system, 'n' user, ' ' spare
  char deletion;       // 'y' deleted, 'n' live, ' ' spare
};

constexpr std::size_t kNameField = 30;
constexpr std::size_t kFlags = 500;

// The bytes above 0x7F, in code page 437: \x81 u-umlaut, \x82 e-acute,
// \x84 a-umlaut, \x87 c-cedilla, \x8A e-grave, \x94 o-umlaut,
// \x96 u-circumflex, \xA4 n-tilde, \xAB one half, \xAC one quarter,
// \xAD inverted exclamation mark, \xE1 sharp s, \xF8 degree sign; and
// the box drawing \xB3 vertical, \xC4 horizontal, \xDA \xBF \xC0 \xD9
// the corners, \xC2 \xC1 the tees.
constexpr Entry kEntries[] = {
    {"Harbour Light Sour",
     "Shake 5 cl rye, 2\xAB cl lemon juice, 2 cl sugar syrup and an egg white; "
     "strain into a chilled coupe.",
     'y', 'y', 'n'},
    {"Copper Kettle Fizz",
     "Shake 4 cl gin, 2 cl lemon juice and 1\xAB cl honey syrup; strain over "
     "ice, top with 6 cl soda.",
     ' ', 'y', 'n'},
    {"Midnight Orchard",
     "Stir 4 cl calvados, 2 cl sweet vermouth and 2 dashes of bitters until "
     "ice-cold, about 2 \xF8"
     "C; serve up.",
     ' ', 'y', 'y'},
    {"Saltmarsh Martini",
     "Stir 6 cl gin and 1 cl dry vermouth over ice; strain, add a salted "
     "olive.",
     'y', 'y', 'n'},
    {"Caf\x82 Cr\x8Ame Br\x96l\x82"
     "e",
     "Shake 3 cl cognac, 2 cl cr\x8Ame de cacao and 3 cl cream; strain, sugar "
     "the top and burn it.",
     ' ', 'n', 'n'},
    {"", "", ' ', ' ', ' '},
    {"Pi\xA4"
     "a Colada",
     "Blend 5 cl white rum, 3 cl coconut cream and 9 cl pi\xA4"
     "a juice with crushed ice; a wedge of pi\xA4"
     "a.",
     'y', 'n', 'n'},
    {"Foghorn Highball",
     "Build 5 cl Scotch over ice in a highball; top with 12 cl ginger ale, a "
     "twist of lemon.",
     ' ', 'y', 'y'},
    {"Stra\xE1"
     "en Spritz",
     "Build 6 cl bitter ap\x82ritif and 9 cl Sekt over ice; a splash of soda, "
     "\xAB orange wheel. Gr\x81\xE1"
     "e aus K\x94ln.",
     ' ', 'y', 'n'},
    {"Cardamom Sling",
     "Shake 4 cl gin, 1 cl cherry liqueur, 2 cl lime juice and 3 crushed "
     "cardamom pods; top with soda.",
     'y', 'n', 'y'},
    {"Lighthouse Keeper's Punch",
     "For a bowl of 8: stir until the sugar dissolves, add a block of ice. "
     "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC2\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF \xB3 "
     "rum  \xB3 70 cl \xB3 \xB3 lime \xB3 35 cl \xB3 \xB3 tea  \xB3 50 cl \xB3 "
     "\xB3 sugar\xB3 \xAC kg  \xB3 "
     "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC1\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9",
     ' ', 'y', 'n'},
    {"Ginger Tidewater",
     "Muddle 3 slices of ginger; shake with 4 cl aged rum and 2 cl lime juice, "
     "top with ginger beer.",
     ' ', 'n', 'n'},
    {"Amber Signal",
     "Stir 4 cl bourbon, 2 cl amaro and 1 cl maple syrup; strain over one "
     "large cube.",
     ' ', 'n', 'y'},
    {"Driftwood Old Fashioned",
     "Stir 6 cl rye, 1 sugar cube and 3 dashes of bitters over ice; an orange "
     "twist.",
     'y', 'y', 'n'},
    {"", "", ' ', ' ', ' '},
    {"Rhubarb Lighthouse Spritz With A Long Name",
     "Build 4 cl rhubarb cordial and 10 cl prosecco over ice; \xAB strawberry "
     "on the rim.",
     ' ', 'n', 'n'},
    {"Northern Rose Collins",
     "Shake 4 cl gin, 2 cl lemon juice and 1 cl rose syrup; strain over ice, "
     "top with soda.",
     ' ', 'y', 'n'},
    {"Smoke and Ladders",
     "Stir 4 cl mezcal, 2 cl sweet vermouth and 1 cl B\x82n\x82"
     "dictine; a flamed orange peel.",
     ' ', 'n', 'y'},
    {"Pelican Flip",
     "Shake hard 4 cl port, 2 cl cognac, 1 whole egg and 1 cl syrup; grate "
     "nutmeg over.",
     'y', 'n', 'n'},
    {"Tin Roof Julep",
     "Muddle 8 mint leaves with 1 cl syrup; add 6 cl bourbon, pack with "
     "crushed ice, stir until frosted.",
     ' ', 'y', 'n'},
    {"Sea Glass Gimlet",
     "Shake 5 cl gin and 2\xAB cl lime cordial; strain into a chilled coupe.",
     ' ', 'y', 'y'},
    {"Quince Telegram",
     "Shake 4 cl pisco, 2 cl quince syrup and 2 cl lemon juice; \xADsalud!",
     ' ', 'n', 'n'},
    {"A\xA4o Nuevo",
     "Stir 3 cl brandy, 1 cl triple sec and 1 dash of bitters; top with 8 cl "
     "cava. \xAD"
     "Feliz a\xA4o!",
     'y', 'y', 'n'},
    {"Brass Button Daisy",
     "Shake 5 cl genever, 2 cl lemon juice and 1 cl grenadine; strain over "
     "crushed ice.",
     ' ', 'n', 'n'},
    {"Gravel Road Rickey",
     "Build 5 cl gin and the juice of \xAB lime over ice; top with soda water.",
     ' ', 'n', 'y'},
    {"Cobalt Marina",
     "Shake 4 cl vodka, 2 cl blue cura\x87"
     "ao and 2 cl lemon juice; strain, a cherry.",
     ' ', 'y', 'n'},
    {"Kr\x84uter Ferry",
     "Stir 3 cl herbal liqueur, 3 cl gin and 1 cl lime over ice; a sprig of "
     "thyme. Prost, M\x81ller!",
     'y', 'n', 'n'},
    {"Night Train Cobbler",
     "Shake 6 cl sherry, 1 cl syrup and \xAB orange, cut up; strain over "
     "crushed ice, berries on top.",
     ' ', 'y', 'n'},
    {"", "", ' ', ' ', ' '},
    {"", "", ' ', ' ', ' '},
};

// The name, the recipe from position 30 (or after a longer name), then
// spaces up to the flags, then either 9 more characters or 7 and CR LF:
// the two forms of a 512-byte slot. Empty when the text does not fit.
std::string slot(const Entry& e, bool crlf) {
  std::string s = e.name;
  if (*e.recipe != '\0') {
    s.resize(std::max(kNameField, s.size() + 1), ' ');
    s += e.recipe;
  }
  if (s.size() > kFlags) return {};
  s.resize(kFlags, ' ');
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
  for (const Entry& e : kEntries) {
    const std::string s = slot(e, i++ % 3 == 1);
    if (s.empty()) {
      std::fprintf(stderr, "make_sample: the recipe of '%s' is too long\n",
                   e.name);
      return 1;
    }
    data += s;
  }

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
