// Composes the sample cartridge from its assembled game and intro, the way intros are put into
// cartridges: the game is padded with 0xFF to the image's size, the intro is placed near the
// end, its last word is set to the game's entry address, and the entry branch at offset 0 is
// redirected to it.
//
//   make_sample GAME.bin INTRO.bin GAME-WITH-INTRO.gba GAME-ONLY.gba
#include "extract/intro_extractor.h"
#include "image_kit.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t imageSize = 256 * KiB;
constexpr uint32_t introOffset = imageSize - 4 * KiB;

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
  if (!readWholeFile(argv[1], game) || !readWholeFile(argv[2], intro))
    return fail("cannot read the game or the intro");
  if (game.size() < 0xC0 || game.size() > introOffset ||
      (wordAt(game, 0) & 0xFF000000) != 0xEA000000)
    return fail(
        "the game must hold a cartridge header with an entry branch and fit before the intro");
  // The intro must leave room for the 0xFF padding that marks its end.
  if (intro.size() < 8 || intro.size() % 4 != 0 || intro.size() > imageSize - introOffset - 2049)
    return fail("the intro must be whole words and leave 2,049 bytes of padding behind it");

  Bytes image(imageSize, 0xFF);
  std::copy(game.begin(), game.end(), image.begin());
  setHeaderChecksum(image);
  if (!writeWholeFile(argv[4], image))
    return fail("cannot write the game-only image");

  const uint32_t gameEntry = IntroExtractor::romBaseAddress + branchTarget(wordAt(image, 0));
  std::copy(intro.begin(), intro.end(), image.begin() + introOffset);
  putWord(image, introOffset + uint32_t(intro.size()) - 4, gameEntry);
  putWord(image, 0, branchTo(introOffset));
  if (!writeWholeFile(argv[3], image))
    return fail("cannot write the image with the intro");
  return 0;
}
