#include "extract/intro_extractor.h"

#include "platform/platform.h"

#include <bit>
#include <cstring>

namespace {

// The 32-bit little-endian word at offset into word. Bytes the file does not hold count as zero:
// a short read at the end of the file is no error. False when the seek or the read fails.
bool readWord(FILE *file, uint32_t offset, uint32_t &word) {
  unsigned char bytes[4] = {};
  if (!platform::seekTo(file, offset))
    return false;
  if (fread(bytes, 1, sizeof bytes, file) < sizeof bytes && ferror(file) != 0)
    return false;
  word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
  return true;
}

// File offset an ARM branch at offset 0 leads to: its 24-bit word count, taken unsigned,
// relative to the instruction's address plus 8. The condition and opcode bits are ignored.
uint32_t branchTarget(uint32_t word) {
  return (word & 0xFFFFFF) * 4 + 8;
}

bool inAddressWindow(uint32_t address) {
  return address >= IntroExtractor::lowestValidAddress &&
         address <= IntroExtractor::highestValidAddress;
}

// How many bytes at the start of data equal byte, looked at a word at a time.
size_t leadingRun(const unsigned char *data, size_t length, unsigned char byte) {
  const uint64_t pattern = 0x0101010101010101u * byte;
  size_t at = 0;
  for (; at + 8 <= length; at += 8) {
    uint64_t word = 0;
    memcpy(&word, data + at, 8);
    if (const uint64_t differ = word ^ pattern; differ != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                  : std::countl_zero(differ);
      return at + size_t(bits / 8);
    }
  }
  while (at < length && data[at] == byte)
    ++at;
  return at;
}

// How many bytes at the end of data equal byte, looked at a word at a time.
size_t trailingRun(const unsigned char *data, size_t length, unsigned char byte) {
  const uint64_t pattern = 0x0101010101010101u * byte;
  size_t count = 0;
  for (; count + 8 <= length; count += 8) {
    uint64_t word = 0;
    memcpy(&word, data + length - count - 8, 8);
    if (const uint64_t differ = word ^ pattern; differ != 0) {
      const int bits = std::endian::native == std::endian::little ? std::countl_zero(differ)
                                                                  : std::countr_zero(differ);
      return count + size_t(bits / 8);
    }
  }
  while (count < length && data[length - count - 1] == byte)
    ++count;
  return count;
}

} // namespace

void IntroExtractor::reset() {
  inputFile = nullptr;
  outputFile = nullptr;
  fields = {};
  outputName.clear();
  inputStamp = {};
  analysed = false;
}

int32_t IntroExtractor::analyse(const char *path) {
  if (inputFile != nullptr) {
    (void)fclose(inputFile); // only read from: nothing to lose
    inputFile = nullptr;
  }
  analysed = true;
  inputStamp = {};
  inputFile = platform::openRegularFile(path, inputStamp);
  if (inputFile == nullptr)
    return stepCode::notOpened;

  // A seek or a read that fails is the disk's fault, not the image's: the file counts as one
  // that cannot be read, its handle is closed and the record is left as it was.
  const Fields before = fields;
  const auto unreadable = [&] {
    (void)fclose(inputFile);
    fields = before;
    inputFile = nullptr;
    inputStamp = {};
    return stepCode::notOpened;
  };
  if (!readWord(inputFile, 0, fields.headerWord))
    return unreadable();
  if (fields.headerWord == 0)
    return stepCode::zeroHeader;
  fields.introFileOffset = branchTarget(fields.headerWord);
  fields.startAddress = romBaseAddress + fields.introFileOffset;
  uint32_t introWord = 0;
  if (!readWord(inputFile, fields.introFileOffset, introWord))
    return unreadable();
  fields.introStartAddress = romBaseAddress + branchTarget(introWord);

  const int64_t end = platform::seekToEnd(inputFile) ? platform::positionOf(inputFile) : -1;
  if (end < 0 || !platform::seekTo(inputFile, 0))
    return unreadable();
  if (end > int64_t(UINT32_MAX)) {
    // Sizes and offsets are 32-bit: such a file cannot be described.
    fields.fileSize = 0;
    fields.romSizeMbit = 0.0f;
    fields.introLength = 0;
    return stepCode::tooLarge;
  }
  fields.fileSize = uint32_t(end);
  fields.romSizeMbit = float(fields.fileSize >> 17);
  fields.introLength = computeIntroLength();
  if (fields.introLength == stepCode::inputUnreadable)
    return unreadable();
  return fields.introFileOffset == headerSize ? stepCode::noIntro : stepCode::done;
}

int32_t IntroExtractor::closeFiles(bool keepOutput) {
  if (inputFile != nullptr) {
    (void)fclose(inputFile); // only read from: nothing to lose
    inputFile = nullptr;
  }
  int32_t step = stepCode::done;
  if (outputFile != nullptr) {
    const platform::Placed placed = platform::finishFile(outputFile, keepOutput);
    if (placed == platform::Placed::refused)
      step = stepCode::notCreated;
    else if (placed == platform::Placed::failed)
      step = stepCode::notWritten;
    outputFile = nullptr;
  }
  return step;
}

int32_t IntroExtractor::computeIntroLength() {
  if (inputFile == nullptr)
    return stepCode::noHandle;
  if (!inAddressWindow(fields.startAddress) || !inAddressWindow(fields.introStartAddress))
    return stepCode::outsideWindow;
  const int32_t scanned = scanPaddingRun();
  if (scanned > 0 || scanned == stepCode::inputUnreadable)
    return scanned;
  // Tail rule; the subtraction wraps for files under one Mbit, so it never applies to them.
  if (fields.introFileOffset > fields.fileSize - tailWindow &&
      fields.introFileOffset <= fields.fileSize)
    return int32_t(fields.fileSize - fields.introFileOffset);
  return stepCode::notEstimable;
}

int32_t IntroExtractor::scanPaddingRun() {
  if (inputFile == nullptr)
    return stepCode::noHandle;
  if (!platform::seekTo(inputFile, fields.introFileOffset))
    return stepCode::inputUnreadable;
  // The file is read in blocks and looked at in chunks of scanChunk bytes. A chunk is shorter
  // than a run of repeatLimit + 1 bytes, so no run ends inside a chunk it starts in unless it
  // began in an earlier one: only a chunk's leading and trailing runs matter, and those are found
  // a word at a time. A run's first byte never lies before the intro's start.
  unsigned char block[scanBlockSize];
  uint32_t scanned = 0;   // bytes before the chunk at hand
  uint32_t runLength = 0; // the run of runByte that ends just before that chunk
  unsigned char runByte = 0;
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, inputFile)) > 0) {
    for (size_t at = 0; at < got; at += scanChunk) {
      const unsigned char *chunk = block + at;
      const size_t length = got - at < scanChunk ? got - at : scanChunk;
      const size_t extension = runLength > 0 ? leadingRun(chunk, length, runByte) : 0;
      if (runLength + extension > uint32_t(repeatLimit))
        return int32_t(scanned - runLength + 1);
      if (extension == length) {
        runLength += uint32_t(length);
      } else {
        runByte = chunk[length - 1];
        runLength = uint32_t(trailingRun(chunk, length, runByte));
      }
      scanned += uint32_t(length);
    }
    if (got < sizeof block)
      break; // end of file or a read error
  }
  // The end of the file, or a read that failed: only the first is the image's doing.
  return ferror(inputFile) != 0 ? stepCode::inputUnreadable : stepCode::noPaddingRun;
}

int32_t IntroExtractor::extract(const char *path) {
  char name[nameBufferSize] = {};
  const int length = snprintf(name, sizeof name, "%s%s", outputPrefix, path);
  if (length < 0 || size_t(length) >= sizeof name) {
    // Too long for the name buffer: the name is kept whole for the message, and nothing is
    // opened or created under a name cut to fit. The output cannot be created.
    outputName.assign(outputPrefix).append(path);
    (void)closeFiles(); // the report's analysis may have left the input open
    return resultCode::outputNotCreated;
  }
  outputName = name;
  return runExtraction(path, name);
}

int32_t IntroExtractor::runExtraction(const char *path, const char *name) {
  int32_t result = resultCode::written;
  // The report's analysis described one file; an image of another would pass for its image.
  const bool reported = analysed;
  const platform::FileStamp described = inputStamp;
  int32_t step = analyse(path);
  if (step != stepCode::done)
    result = chainResult(chainPlace::analyse, step);
  else if (reported && inputStamp != described)
    result = resultCode::inputNotOpened;
  else if ((step = computeIntroLength()) < 0)
    result = step == stepCode::inputUnreadable // unreadable, as analyse says it
                 ? resultCode::inputNotOpened
                 : chainResult(chainPlace::computeIntroLength, step);
  else if ((step = createOutputImage(name)) != stepCode::done)
    result = chainResult(chainPlace::createOutputImage, step);
  else if ((step = copyIntro()) != stepCode::done)
    result = chainResult(chainPlace::copyIntro, step);
  // Closing flushes the output: a failure there loses the image as surely as a failed write.
  // Only a whole image is put at its name.
  step = closeFiles(result == resultCode::written);
  if (result == resultCode::written && step == stepCode::notCreated)
    result = chainResult(chainPlace::createOutputImage, step);
  else if (result == resultCode::written && step != stepCode::done)
    result = chainResult(chainPlace::copyIntro, step);
  return result;
}

namespace {

// Writes and reads go in pieces of this size: one call of 2 GiB or more fails on some C
// runtimes (Windows') although it moved the data, and smaller calls lose nothing.
constexpr size_t ioPiece = size_t(64) << 20;

bool writeInPieces(const unsigned char *data, size_t length, FILE *file) {
  for (size_t at = 0; at < length;) {
    const size_t piece = length - at < ioPiece ? length - at : ioPiece;
    if (fwrite(data + at, 1, piece, file) != piece)
      return false;
    at += piece;
  }
  return true;
}

// True when all length bytes were read; a short read leaves the rest of data as it was.
bool readInPieces(unsigned char *data, size_t length, FILE *file) {
  for (size_t at = 0; at < length;) {
    const size_t piece = length - at < ioPiece ? length - at : ioPiece;
    const size_t got = fread(data + at, 1, piece, file);
    if (got != piece)
      return false;
    at += piece;
  }
  return true;
}

} // namespace

int32_t IntroExtractor::createOutputImage(const char *name) {
  // Refused there, before anything is written: anything but a regular file at name, and an input
  // by any link.
  outputFile = platform::createFile(name, inputFile);
  if (outputFile == nullptr)
    return stepCode::notCreated;
  auto *image = static_cast<unsigned char *>(
      platform::zeroedBuffer(fields.fileSize, fields.fileSize)); // only read, by the write
  if (image == nullptr)
    return stepCode::noBuffer;
  const bool written = writeInPieces(image, fields.fileSize, outputFile);
  platform::releaseBuffer(image, fields.fileSize);
  return written ? stepCode::done : stepCode::notWritten;
}

int32_t IntroExtractor::copyIntro() {
  if (inputFile == nullptr || outputFile == nullptr)
    return stepCode::noHandle;
  // Zeroed, so that bytes a short read does not deliver are written as zeros, never as garbage.
  auto *buffer = static_cast<unsigned char *>(
      platform::zeroedBuffer(fields.fileSize, fields.introLength > 0 ? size_t(fields.introLength)
                                                                     : 0)); // the intro is read in
  if (buffer == nullptr)
    return stepCode::noBuffer;
  // The intro must lie inside the file, and so inside the buffer.
  bool ok = fields.introLength >= 0 && fields.introFileOffset <= fields.fileSize &&
            uint32_t(fields.introLength) <= fields.fileSize - fields.introFileOffset;
  if (ok) {
    const unsigned char header[4] = {static_cast<unsigned char>(fields.headerWord),
                                     static_cast<unsigned char>(fields.headerWord >> 8),
                                     static_cast<unsigned char>(fields.headerWord >> 16),
                                     static_cast<unsigned char>(fields.headerWord >> 24)};
    ok = platform::seekTo(outputFile, 0) &&
         fwrite(header, 1, sizeof header, outputFile) == sizeof header;
  }
  if (ok) {
    const auto length = size_t(fields.introLength);
    ok = platform::seekTo(inputFile, fields.introFileOffset) &&
         platform::seekTo(outputFile, fields.introFileOffset);
    if (ok) {
      const bool readAll = readInPieces(buffer, length, inputFile);
      ok = writeInPieces(buffer, length, outputFile) && readAll;
    }
  }
  if (ok)
    ok = fflush(outputFile) == 0;
  platform::releaseBuffer(buffer, fields.fileSize);
  return ok ? stepCode::done : stepCode::notWritten;
}
