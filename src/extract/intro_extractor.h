// The intro extractor: carries one Game Boy Advance ROM image through decoding its entry
// branch, estimating the intro's length and writing the output image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct IntroExtractor {
  // Cartridge ROM is mapped at this bus address: file offset N is address 0x08000000 + N.
  static constexpr uint32_t romBaseAddress = 0x08000000;
  // The cartridge header; an entry branch to its end leads to the game's own code.
  static constexpr uint32_t headerSize = 192;
  // Addresses the entry branch and the intro's first word may decode to, both ends included.
  static constexpr uint32_t lowestValidAddress = 0x08000000;
  static constexpr uint32_t highestValidAddress = 0x10000000;
  // Repeats of one byte that end the intro: a run of 2,049 identical bytes.
  static constexpr int32_t repeatLimit = 2048;
  // One Mbit: an intro starting closer than this to the end may run to the end of the file.
  static constexpr uint32_t tailWindow = 131072;
  // The output name is built in a buffer of this size, terminating zero byte included.
  static constexpr size_t nameBufferSize = 65535;
  static constexpr const char *outputPrefix = "durk-";
  // The scan reads the file in blocks of this size into a buffer on the stack, and looks at
  // each in chunks of scanChunk bytes, which must stay shorter than a run that ends the intro.
  static constexpr size_t scanBlockSize = 65536;
  static constexpr size_t scanChunk = 1024;
  static_assert(scanChunk <= size_t(repeatLimit) && scanBlockSize % scanChunk == 0);
  // What the length estimate gives when a seek or a read of the input fails.
  static constexpr int32_t inputUnreadable = -4;

  FILE *inputFile = nullptr;
  FILE *outputFile = nullptr;
  uint32_t headerWord = 0;
  uint32_t startAddress = 0;
  uint32_t introStartAddress = 0;
  uint32_t introFileOffset = 0;
  uint32_t fileSize = 0;
  int32_t introLength = 0;
  float romSizeMbit = 0.0f;
  std::string outputName;

  uint32_t getIntroFileOffset() const { return introFileOffset; }
  uint32_t getStartAddress() const { return startAddress; }
  uint32_t getIntroStartAddress() const { return introStartAddress; }
  uint32_t getFileSize() const { return fileSize; }
  int32_t getIntroLength() const { return introLength; }
  // Valid until the next reset or extract.
  const char *getOutputName() const { return outputName.c_str(); }
  float getRomSizeMbit() const { return romSizeMbit; }

  // Empties the record; expects both files closed already.
  void reset();
  // Opens and decodes the image at path and estimates the intro's length.
  // 0, or -1 not a regular file, or one that cannot be read in full (a seek or a read failed;
  // the record is then left as it was), -2 header word zero, -3 no intro (offset 192),
  // -4 the file is 4 GiB or more.
  int32_t analyse(const char *path);
  // Closes both handles. 0, or -3 when closing the output reported a failure.
  int32_t closeFiles();

  // The intro's length in bytes (0 or more), or -1 no input, -2 not estimable,
  // -3 an address outside the window, inputUnreadable a seek or read failed.
  int32_t computeIntroLength();
  // Bytes from the intro's start up to and including the first byte of the first run of
  // 2,049 identical bytes, or -1 no input, -2 no run before the end of the file,
  // inputUnreadable a seek or read failed.
  int32_t scanPaddingRun();

  // Names the output "durk-" + path and runs the extraction; returns a result code. A path too
  // long for the name buffer gives 29 before anything is opened.
  int32_t extract(const char *path);
  // The step chain analyse, computeIntroLength, createOutputImage, copyIntro, then closeFiles.
  // Result code: 0, or the failing step's code plus 10 times its place in the chain; an input
  // that cannot be read gives 9 wherever it fails.
  int32_t runExtraction(const char *path, const char *name);
  // Writes an image of zeros of the input's size. 0, or -1 cannot be created (or would
  // replace the input), -2 no buffer, -3 not written in full.
  int32_t createOutputImage(const char *name);
  // Writes the header word and the intro over the zero image. 0, or -1 a handle is missing,
  // -2 no buffer, -3 a seek failed or the intro cannot be read or written in full.
  int32_t copyIntro();
};
