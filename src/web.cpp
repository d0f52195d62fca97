// The page's entry points: the very console and extractor of the command-line program, compiled
// to WebAssembly. The page prints the banner once and then has each picked file checked on its
// own, one after the other, so that only one file at a time need be in memory; what
// `durk NAME1 NAME2 ...` would print comes out on standard output, byte for byte. The page reads
// the record's fields for its picture of the image.
#include "console.h"
#include "extract/intro_extractor.h"

#include <cstdio>
#include <emscripten/emscripten.h>

namespace {
// One record for the page's whole life, emptied before each file, as in the program.
IntroExtractor extractor;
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

EMSCRIPTEN_KEEPALIVE uint32_t durkFileSize() {
  return extractor.getFileSize();
}

EMSCRIPTEN_KEEPALIVE uint32_t durkIntroFileOffset() {
  return extractor.getIntroFileOffset();
}

EMSCRIPTEN_KEEPALIVE int32_t durkIntroLength() {
  return extractor.getIntroLength();
}

} // extern "C"
