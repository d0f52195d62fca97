// Writes a small sample cartridge image that carries an intro: 256 KiB of which the game
// takes the first 96 KiB, 0xFF padding the rest, as cartridges are padded; a 3,000-byte intro
// stands at 0x3C000 and the entry branch at offset 0 leads to it.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t imageSize = 256 * 1024;
constexpr uint32_t gameSize = 96 * 1024;
constexpr uint32_t introOffset = 0x3C000;
constexpr uint32_t introSize = 3000;

// An ARM "b" at offset from (from counts from the start of the image) to offset to.
uint32_t branch(uint32_t from, uint32_t to) {
  return 0xEA000000 | (((to - from - 8) / 4) & 0xFFFFFF);
}

void putWord(std::vector<unsigned char> &image, uint32_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i)
    image[offset + i] = static_cast<unsigned char>(word >> (8 * i));
}

// Bytes that look like code: a simple generator, never two equal bytes in a row.
void fillCode(std::vector<unsigned char> &image, uint32_t offset, uint32_t size, uint32_t seed) {
  unsigned char previous = image[offset - 1];
  for (uint32_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    auto byte = static_cast<unsigned char>(seed >> 16);
    if (byte == previous)
      byte ^= 0x5A;
    image[offset + i] = previous = byte;
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    printf("usage: make_sample <output image>\n");
    return 2;
  }
  std::vector<unsigned char> image(imageSize, 0xFF);
  fillCode(image, 4, gameSize - 4, 1);
  fillCode(image, introOffset, introSize, 2);
  putWord(image, 0, branch(0, introOffset));
  // Like a cartridge, the intro begins with a branch over its own data.
  putWord(image, introOffset, branch(introOffset, introOffset + 0x40));

  FILE *file = fopen(argv[1], "wb");
  if (file == nullptr)
    return 1;
  const bool written = fwrite(image.data(), 1, image.size(), file) == image.size();
  return fclose(file) == 0 && written ? 0 : 1;
}
