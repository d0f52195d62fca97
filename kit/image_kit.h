// The image kit: building Game Boy Advance cartridge images byte by byte, the fixture images,
// the output image durk must write for one, whole-file reads and writes, and the count of open
// descriptors. Shared by the tests, the bench, the fuzz target, the page's fixture writer and the
// sample generator.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * KiB;
constexpr uint32_t MiB4 = 4 * MiB;
// 65,536 bytes before the end of a 4 MiB image: where the fixtures' intros run to the end.
constexpr uint32_t nearEnd = MiB4 - 64 * KiB;

// The ARM branch at offset 0 that leads to file offset target (a multiple of 4, at least 8).
uint32_t branchTo(uint32_t target);
// The file offset that the branch word at offset 0 leads to: its 24-bit word count, unsigned,
// times 4, plus 8; the condition and opcode bits play no part. branchTo's inverse.
uint32_t branchTarget(uint32_t word);
// The 32-bit little-endian word at offset; bytes past the end of image count as zero.
uint32_t wordAt(const Bytes &image, uint32_t offset);
void putWord(Bytes &image, uint32_t offset, uint32_t word);
Bytes withWord(Bytes image, uint32_t offset, uint32_t word);
void fill(Bytes &image, uint32_t offset, uint32_t count, unsigned char value);
// size bytes in which no two neighbours are equal, so that no padding run appears anywhere,
// starting with headerWord at offset 0 (when size allows).
Bytes romImage(uint32_t size, uint32_t headerWord, uint32_t seed = 1);
// What durk writes for input: its first four bytes and the intro, zeros elsewhere.
Bytes expectedImage(const Bytes &input, uint32_t introOffset, uint32_t introLength);

// A fixture image and what durk finds in it.
struct Fixture {
  Bytes image;
  uint32_t introFileOffset;
  uint32_t introLength;

  Bytes expected() const { return expectedImage(image, introFileOffset, introLength); }
};
// The worst case for the scan: the entry branch leads to offset 8 and the first padding run
// starts 4 KiB before the end, so that nearly all of the file is scanned, three times.
Fixture worstCaseImage(uint32_t size);
// Image number index of a batch: its intro in the last 64 KiB, ended by 0xFF padding after
// 40,000 bytes, so that the scan is short and the writes are nearly all of the work.
Fixture batchImage(uint32_t size, uint32_t index);
// The same with the intro at introAt, for images too small to keep it in their last 64 KiB.
Fixture batchImage(uint32_t size, uint32_t index, uint32_t introAt);
// 5,000,000 bytes, far from a whole number of Mbit: the intro at 0x300000, whose first word
// leads to offset 0x80, ended by 0xFF padding after 3,000 bytes that runs to the end.
Fixture paddedImage();

// The whole file at path into bytes; false when it cannot be opened or read in full.
bool readWholeFile(const char *path, Bytes &bytes);
// bytes as the whole file at path, created or replaced; false when not written in full.
bool writeWholeFile(const char *path, const Bytes &bytes);

// Descriptors this process holds open (Linux: the entries of /proc/self/fd).
int openDescriptorCount();
