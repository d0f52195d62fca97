// Composes the sample cartridge from its assembled game and intro, the way intros are put into
// cartridges: the game is padded with 0xFF to the image's size, the intro is placed near the
// end, its last word is set to the game's entry address, and the entry branch at offset 0 is
// redirected to it.
//
//   make_sample GAME.bin INTRO.bin GAME-WITH-INTRO.gba GAME-ONLY.gba
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t imageSize = 256 * 1024;
constexpr uint32_t introOffset = imageSize - 4096;
constexpr uint32_t romBase = 0x08000000;

bool readFile(const char *path, Bytes &bytes) {
  FILE *file = fopen(path, "rb");
  if (file == nullptr)
    return false;
  unsigned char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

bool writeFile(const char *path, const Bytes &bytes) {
  FILE *file = fopen(path, "wb");
  if (file == nullptr)
    return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return fclose(file) == 0 && written;
}

uint32_t word(const Bytes &image, uint32_t offset) {
  return uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 |
         uint32_t(image[offset + 2]) << 16 | uint32_t(image[offset + 3]) << 24;
}

void putWord(Bytes &image, uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i)
    image[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The header checksum at 0xBD: the bytes 0xA0 to 0xBC and it sum to -0x19, modulo 256.
void setHeaderChecksum(Bytes &image) {
  unsigned sum = 0;
  for (uint32_t offset = 0xA0; offset <= 0xBC; ++offset)
    sum += image[offset];
  image[0xBD] = static_cast<unsigned char>(0u - sum - 0x19u);
}

int fail(const char *text) {
  fprintf(stderr, "make_sample: %s\n", text);
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5)
    return fail("usage: make_sample GAME.bin INTRO.bin GAME-WITH-INTRO.gba GAME-ONLY.gba");
  Bytes game;
  Bytes intro;
  if (!readFile(argv[1], game) || !readFile(argv[2], intro))
    return fail("cannot read the game or the intro");
  if (game.size() < 0xC0 || game.size() > introOffset || (word(game, 0) & 0xFF000000) != 0xEA000000)
    return fail(
        "the game must hold a cartridge header with an entry branch and fit before the intro");
  // The intro must leave room for the 0xFF padding that marks its end.
  if (intro.size() < 8 || intro.size() % 4 != 0 || intro.size() > imageSize - introOffset - 2049)
    return fail("the intro must be whole words and leave 2,049 bytes of padding behind it");

  Bytes image(imageSize, 0xFF);
  std::copy(game.begin(), game.end(), image.begin());
  setHeaderChecksum(image);
  if (!writeFile(argv[4], image))
    return fail("cannot write the game-only image");

  const uint32_t gameEntry = romBase + (word(image, 0) & 0xFFFFFF) * 4 + 8;
  std::copy(intro.begin(), intro.end(), image.begin() + introOffset);
  putWord(image, introOffset + uint32_t(intro.size()) - 4, gameEntry);
  putWord(image, 0, 0xEA000000 | ((introOffset - 8) / 4));
  if (!writeFile(argv[3], image))
    return fail("cannot write the image with the intro");
  return 0;
}
