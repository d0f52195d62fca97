/*
 * Builds cartridge images in memory, predicts the output for each, and reads and writes whole
 * files. The fixture builders start from noise whose entry branch leads to the intro, then lay a
 * 0xFF run behind that intro. They record the length a scan should report, which counts the run's
 * first byte, hence each + 1.
 */
#include "image_kit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

uint32_t branchTo(uint32_t target) {
  // The count is in words from 8 bytes past the branch: target 0x300000 gives 0x2FFFF8 / 4 =
  // 0xBFFFE, so the word is 0xEA0BFFFE.
  return 0xEA000000u | (((target - 8) / 4) & 0xFFFFFFu);
}

uint32_t branchTarget(uint32_t word) {
  return (word & 0xFFFFFFu) * 4 + 8;
}

uint32_t wordAt(const Bytes &image, uint32_t offset) {
  uint32_t word = 0;
  // The 64-bit sum keeps an offset near the 32-bit limit from wrapping to the image's start.
  for (uint32_t i = 0; i < 4; ++i)
    if (uint64_t(offset) + i < image.size())
      word |= uint32_t(image[offset + i]) << (8 * i);
  return word;
}

void putWord(Bytes &image, uint32_t offset, uint32_t word) {
  for (uint32_t i = 0; i < 4; ++i)
    image.at(offset + i) = static_cast<unsigned char>(word >> (8 * i));
}

Bytes withWord(Bytes image, uint32_t offset, uint32_t word) {
  putWord(image, offset, word);
  return image;
}

void fill(Bytes &image, uint32_t offset, uint32_t count, unsigned char value) {
  for (uint32_t i = 0; i < count; ++i)
    image.at(offset + i) = value;
}

Bytes romImage(uint32_t size, uint32_t headerWord, uint32_t seed) {
  Bytes image(size);
  uint32_t state = seed;
  unsigned char previous = 0;
  for (uint32_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    auto byte = static_cast<unsigned char>(state >> 24);
    // Adding 1 turns 255 into 0, which still differs from its neighbour.
    if (i > 0 && byte == previous)
      byte = static_cast<unsigned char>(byte + 1);
    image[i] = previous = byte;
  }
  if (size >= 4)
    putWord(image, 0, headerWord);
  return image;
}

Bytes expectedImage(const Bytes &input, uint32_t introOffset, uint32_t introLength) {
  Bytes image(input.size(), 0);
  std::copy_n(input.begin(), std::min<size_t>(4, input.size()), image.begin());
  std::copy_n(input.begin() + introOffset, introLength, image.begin() + introOffset);
  return image;
}

Fixture worstCaseImage(uint32_t size) {
  Fixture worst{romImage(size, branchTo(8)), 8, size - 4 * KiB + 1 - 8};
  // A random 0xFF left here would start the run a byte early, making the recorded length one too
  // long.
  worst.image[size - 4 * KiB - 1] = 0x00; // the run starts exactly 4 KiB before the end
  fill(worst.image, size - 4 * KiB, 4 * KiB, 0xFF);
  return worst;
}

Fixture batchImage(uint32_t size, uint32_t index) {
  return batchImage(size, index, size - 64 * KiB);
}

Fixture batchImage(uint32_t size, uint32_t index, uint32_t introAt) {
  // introAt + 40000 must not exceed size, as the padding's length is an unsigned difference.
  Fixture batch{romImage(size, branchTo(introAt), index + 2), introAt, 40000 + 1};
  batch.image[introAt + 39999] = 0x00;
  fill(batch.image, introAt + 40000, size - introAt - 40000, 0xFF);
  return batch;
}

Fixture paddedImage() {
  constexpr uint32_t size = 5000000;
  constexpr uint32_t introAt = 0x300000;
  Fixture padded{withWord(romImage(size, branchTo(introAt)), introAt, 0xEA00001E), introAt,
                 3000 + 1};
  padded.image[introAt + 2999] = 0x00;
  fill(padded.image, introAt + 3000, size - introAt - 3000, 0xFF);
  return padded;
}

bool readWholeFile(const char *path, Bytes &bytes) {
  bytes.clear();
  FILE *file = fopen(path, "rb");
  if (file == nullptr)
    return false;
  unsigned char block[65536];
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  // fread returns 0 both at the end and on an error; ferror tells them apart.
  const bool read = ferror(file) == 0;
  fclose(file);
  return read;
}

bool writeWholeFile(const char *path, const Bytes &bytes) {
  FILE *file = fopen(path, "wb");
  if (file == nullptr)
    return false;
  // An empty vector may have no storage, and fwrite takes no null pointer.
  const bool written = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs first, so the file is closed even after a failed write, and its result reveals a
  // failed flush.
  return fclose(file) == 0 && written;
}

int openDescriptorCount() {
  int count = 0;
  // The iterator's own descriptor is counted too, so only differences between counts are
  // meaningful.
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}
