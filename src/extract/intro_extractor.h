// The intro extractor: carries one Game Boy Advance ROM image through decoding its entry
// branch, estimating the intro's length and writing the output image.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <cstdio>
#include <string>

// Step codes: what each step of the extraction returns. 0 is success; a failure is a small
// negative number whose meaning is the step's own, so one value has a name for each meaning.
namespace stepCode {
inline constexpr int32_t done = 0;
// analyse
inline constexpr int32_t notOpened = -1; // not a regular file, or one that cannot be read
inline constexpr int32_t zeroHeader = -2;
inline constexpr int32_t noIntro = -3;  // the entry branch leads to the end of the header
inline constexpr int32_t tooLarge = -4; // 4 GiB or more
// computeIntroLength and scanPaddingRun; noHandle also copyIntro
inline constexpr int32_t noHandle = -1; // a handle the step needs is not open
inline constexpr int32_t notEstimable = -2;
inline constexpr int32_t noPaddingRun = -2; // no run before the end of the file
inline constexpr int32_t outsideWindow = -3;
inline constexpr int32_t inputUnreadable = -4; // a seek or a read of the input failed
// createOutputImage, copyIntro and closeFiles
inline constexpr int32_t notCreated = -1;
inline constexpr int32_t noBuffer = -2;
inline constexpr int32_t notWritten = -3;
} // namespace stepCode

// Where each step stands in the extraction's chain.
namespace chainPlace {
inline constexpr int32_t analyse = 1;
inline constexpr int32_t computeIntroLength = 2;
inline constexpr int32_t createOutputImage = 3;
inline constexpr int32_t copyIntro = 4;
} // namespace chainPlace

// The result code of a failing step: its step code plus ten times its place in the chain.
constexpr int32_t chainResult(int32_t place, int32_t step) {
  return 10 * place + step;
}

// Result codes: what an extraction returns, and what the console's messages are chosen by.
namespace resultCode {
inline constexpr int32_t written = 0; // the output image is complete
inline constexpr int32_t inputTooLarge = 6;
inline constexpr int32_t noIntro = 7;
inline constexpr int32_t zeroHeader = 8;
inline constexpr int32_t inputNotOpened = 9; // also an input that fails to be read at any step
inline constexpr int32_t outsideWindow = 17;
inline constexpr int32_t notEstimable = 18;
inline constexpr int32_t noInputHandle = 19;
inline constexpr int32_t imageNotWritten = 27;
inline constexpr int32_t noImageBuffer = 28;
inline constexpr int32_t outputNotCreated = 29; // also a name too long for the name buffer
inline constexpr int32_t introNotWritten = 37;  // also an output whose close failed
inline constexpr int32_t noCopyBuffer = 38;
inline constexpr int32_t noCopyHandle = 39;

static_assert(inputTooLarge == chainResult(chainPlace::analyse, stepCode::tooLarge));
static_assert(noIntro == chainResult(chainPlace::analyse, stepCode::noIntro));
static_assert(zeroHeader == chainResult(chainPlace::analyse, stepCode::zeroHeader));
static_assert(inputNotOpened == chainResult(chainPlace::analyse, stepCode::notOpened));
static_assert(outsideWindow ==
              chainResult(chainPlace::computeIntroLength, stepCode::outsideWindow));
static_assert(notEstimable == chainResult(chainPlace::computeIntroLength, stepCode::notEstimable));
static_assert(noInputHandle == chainResult(chainPlace::computeIntroLength, stepCode::noHandle));
static_assert(imageNotWritten == chainResult(chainPlace::createOutputImage, stepCode::notWritten));
static_assert(noImageBuffer == chainResult(chainPlace::createOutputImage, stepCode::noBuffer));
static_assert(outputNotCreated == chainResult(chainPlace::createOutputImage, stepCode::notCreated));
static_assert(introNotWritten == chainResult(chainPlace::copyIntro, stepCode::notWritten));
static_assert(noCopyBuffer == chainResult(chainPlace::copyIntro, stepCode::noBuffer));
static_assert(noCopyHandle == chainResult(chainPlace::copyIntro, stepCode::noHandle));
} // namespace resultCode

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

  // What the analysis decodes and measures: every field but the handles and the name, as one
  // value, so that it is emptied, kept and compared whole.
  struct Fields {
    uint32_t headerWord = 0;
    uint32_t startAddress = 0;
    uint32_t introStartAddress = 0;
    uint32_t introFileOffset = 0;
    uint32_t fileSize = 0;
    int32_t introLength = 0;
    float romSizeMbit = 0.0f;
    bool operator==(const Fields &) const = default;
  };

  FILE *inputFile = nullptr;
  FILE *outputFile = nullptr;
  Fields fields;
  std::string outputName;
  // The file the last analysis opened, empty when it opened none; and whether one has run since
  // reset, so that the extraction knows it must have the very file its report described.
  platform::FileStamp inputStamp;
  bool analysed = false;

  const Fields &getFields() const { return fields; }
  uint32_t getIntroFileOffset() const { return fields.introFileOffset; }
  uint32_t getStartAddress() const { return fields.startAddress; }
  uint32_t getIntroStartAddress() const { return fields.introStartAddress; }
  uint32_t getFileSize() const { return fields.fileSize; }
  int32_t getIntroLength() const { return fields.introLength; }
  // Valid until the next reset or extract.
  const char *getOutputName() const { return outputName.c_str(); }
  float getRomSizeMbit() const { return fields.romSizeMbit; }

  // Empties the record; expects both files closed already.
  void reset();
  // Opens and decodes the image at path and estimates the intro's length. done, or notOpened
  // (not a regular file, or one that cannot be read in full: a seek or a read failed, and the
  // record is then left as it was), zeroHeader, noIntro (offset 192), tooLarge.
  int32_t analyse(const char *path);
  // Closes both handles. The output image takes its name only when keepOutput (a whole image);
  // otherwise it is removed, and its name stays as it was. done, or notWritten when closing or
  // placing the output failed, notCreated when its name has come to lead to an input meanwhile.
  int32_t closeFiles(bool keepOutput = false);

  // The intro's length in bytes (0 or more), or noHandle, notEstimable, outsideWindow (an
  // address outside the window), inputUnreadable (a seek or read failed).
  int32_t computeIntroLength();
  // Bytes from the intro's start up to and including the first byte of the first run of
  // 2,049 identical bytes, or noHandle, noPaddingRun, inputUnreadable.
  int32_t scanPaddingRun();

  // Names the output "durk-" + path and runs the extraction; returns a result code. A path too
  // long for the name buffer gives outputNotCreated before anything is opened.
  int32_t extract(const char *path);
  // The step chain analyse, computeIntroLength, createOutputImage, copyIntro, then closeFiles.
  // Result code: written, or chainResult of the failing step; an input that cannot be read
  // gives inputNotOpened wherever it fails, and so does one that is no longer the file the
  // report's analysis opened; a failed close of the output gives introNotWritten. Only a whole
  // image ever appears at its name.
  int32_t runExtraction(const char *path, const char *name);
  // Writes an image of zeros of the input's size, under a temporary name until closeFiles puts it
  // at name. done, or notCreated (cannot be created; what is at name is no regular file, or is
  // an input by some link), noBuffer, notWritten (not written in full).
  int32_t createOutputImage(const char *name);
  // Writes the header word and the intro over the zero image. done, or noHandle, noBuffer,
  // notWritten (a seek failed or the intro cannot be read or written in full).
  int32_t copyIntro();
};
