// The page's entry points: the very console and extractor of the command-line program, compiled
// to WebAssembly and run in the page's workers, one module in each. A worker checks one file at
// a time: what `durk NAME1 NAME2 ...` prints for it comes out on standard output, byte for byte,
// and the page puts the banner and the files' texts together in the pick's order. The page reads
// the record's fields for its picture of the image, and takes the few constants it needs from
// here rather than keeping copies of its own: the output's name, each printed line's kind, the
// result codes, sizes and the errors its file system gives.
#include "console.h"
#include "extract/intro_extractor.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <emscripten/emscripten.h>
#include <fcntl.h>
#include <string>

namespace {
// One record for the worker's whole life, emptied before each file, as in the program.
IntroExtractor extractor;
// The last name durkOutputName made, kept until the next.
std::string outputName;
} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void durkBanner() {
  printBanner();
  fflush(stdout);
}

// Checks the file at path (in the module's file system) and returns the result code.
EMSCRIPTEN_KEEPALIVE int32_t durkCheckFile(const char *path) {
  const int32_t result = checkFile(extractor, path);
  fflush(stdout);
  return result;
}

// The name durk writes the image of path under.
EMSCRIPTEN_KEEPALIVE const char *durkOutputName(const char *path) {
  outputName = std::string(IntroExtractor::outputPrefix) + path;
  return outputName.c_str();
}

// The kind of one printed line, for the page's colours (see lineKind).
EMSCRIPTEN_KEEPALIVE const char *durkLineKind(const char *line) {
  return lineKind(line);
}

// The errors of the page's file system for the extractor (workers/pick-fs.js), as the module
// numbers them.
EMSCRIPTEN_KEEPALIVE int32_t durkErrnoNoEntry() {
  return ENOENT;
}

EMSCRIPTEN_KEEPALIVE int32_t durkErrnoIo() {
  return EIO;
}

EMSCRIPTEN_KEEPALIVE int32_t durkErrnoNotPermitted() {
  return EPERM;
}

// The flag of an open that may create its file: the page's file system opens names with "." or
// ".." parts itself, taking every part as a name, and creates the output then.
EMSCRIPTEN_KEEPALIVE int32_t durkOpenCreates() {
  return O_CREAT;
}

// The flag of an open that creates its file only if the name is new, as durk creates the
// temporary file of each image: once the page's file system has made that file, the open that
// follows must not take it for one that was there already.
EMSCRIPTEN_KEEPALIVE int32_t durkOpenExclusive() {
  return O_EXCL;
}

// Whether the length bytes at data are all zero: the page keeps only the pieces of a written
// image that are not, and asks here, where the bytes are, a word at a time.
EMSCRIPTEN_KEEPALIVE int32_t durkAllZero(const unsigned char *data, uint32_t length) {
  constexpr uint32_t block = 256; // looked at whole, so that a piece that is not zero ends early
  uint32_t at = 0;
  for (; at + block <= length; at += block) {
    uint64_t any = 0;
    for (uint32_t word = 0; word < block; word += 8) {
      uint64_t bits = 0;
      std::memcpy(&bits, data + at + word, sizeof bits);
      any |= bits;
    }
    if (any != 0)
      return 0;
  }
  for (; at < length; ++at)
    if (data[at] != 0)
      return 0;
  return 1;
}

EMSCRIPTEN_KEEPALIVE uint32_t durkFileSize() {
  return extractor.getFileSize();
}

EMSCRIPTEN_KEEPALIVE uint32_t durkStartAddress() {
  return extractor.getStartAddress();
}

EMSCRIPTEN_KEEPALIVE uint32_t durkIntroStartAddress() {
  return extractor.getIntroStartAddress();
}

EMSCRIPTEN_KEEPALIVE uint32_t durkIntroFileOffset() {
  return extractor.getIntroFileOffset();
}

EMSCRIPTEN_KEEPALIVE int32_t durkIntroLength() {
  return extractor.getIntroLength();
}

// The result code of a file whose image was written: only then is there an image to offer and
// an intro to draw.
EMSCRIPTEN_KEEPALIVE int32_t durkImageWritten() {
  return resultCode::written;
}

// The smallest file that holds a cartridge header: the page draws no picture of a smaller one.
EMSCRIPTEN_KEEPALIVE uint32_t durkHeaderSize() {
  return IntroExtractor::headerSize;
}

EMSCRIPTEN_KEEPALIVE uint32_t durkTailWindow() {
  return IntroExtractor::tailWindow;
}

// The run of identical bytes that ends an intro.
EMSCRIPTEN_KEEPALIVE int32_t durkPaddingRun() {
  return IntroExtractor::repeatLimit + 1;
}

// The program's version, which the DATs the page writes name as their author.
EMSCRIPTEN_KEEPALIVE const char *durkVersion() {
  return DURK_VERSION;
}

} // extern "C"
