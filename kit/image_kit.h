// The image kit: building Game Boy Advance cartridge images byte by byte, the output image durk
// must write for one, and whole-file reads and writes. Shared by the tests, the bench, the fuzz
// target and the sample generator.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The ARM branch at offset 0 that leads to file offset target (a multiple of 4, at least 8).
uint32_t branchTo(uint32_t target);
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

// The whole file at path into bytes; false when it cannot be opened or read in full.
bool readWholeFile(const char *path, Bytes &bytes);
// bytes as the whole file at path, created or replaced; false when not written in full.
bool writeWholeFile(const char *path, const Bytes &bytes);
