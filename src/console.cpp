#include "console.h"

#include "extract/intro_extractor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Exactly 16 characters, so that the banner's box is 20 wide throughout.
constexpr const char *webAddress = "durk.example.org";

// A 32-bit field for "0x%08lx": its bits as an unsigned number, never more than 8 digits.
unsigned long hex(uint32_t value) {
  return value;
}
// The same 32 bits for "%d", read as a signed integer.
int dec(uint32_t value) {
  return int(int32_t(value));
}

} // namespace

void printBanner() {
  printf("====================\n");
  printf("=   DURK - v0.1    =\n");
  printf("--------------------\n");
  printf("= %s =\n", webAddress);
  printf("====================\n\n");
}

void printUsage() {
  printf("DURK - Durkenwerk\n\n");
  printf("Usage..: durk.exe <input file(s)>\n");
  printf("Example: durk.exe game.gba\n");
  printf("         durk.exe *.gba\n\n");
}

void printCheckingLine(const char *path) {
  printf("Checking '%s' now, please wait ...\n\n", path);
}

void printReport(const IntroExtractor &extractor) {
  const uint32_t fileSize = extractor.getFileSize();
  const uint32_t startAddress = extractor.getStartAddress();
  const uint32_t introStartAddress = extractor.getIntroStartAddress();
  const uint32_t introFileOffset = extractor.getIntroFileOffset();
  const auto introLength = uint32_t(extractor.getIntroLength());
  printf("Size of ROM...........: %.3f Mbit\n", double(extractor.getRomSizeMbit()));
  printf("Size of file..........: 0x%08lx bytes (%d bytes)\n", hex(fileSize), dec(fileSize));
  printf("Start address.........: 0x%08lx (%d)\n", hex(startAddress), dec(startAddress));
  printf("Intro start address...: 0x%08lx (%d)\n", hex(introStartAddress), dec(introStartAddress));
  printf("Intro file offset.....: 0x%08lx (%d)\n", hex(introFileOffset), dec(introFileOffset));
  printf("Assumed intro length..: 0x%08lx bytes (%d bytes)\n", hex(introLength), dec(introLength));
}

void printResult(int32_t result, const char *path, const IntroExtractor &extractor) {
  switch (result) {
  case resultCode::written:
    printf("'%s' successfully created ...\n", extractor.getOutputName());
    break;
  case resultCode::inputTooLarge:
    printf("***ERROR: Inputfile is too large (%s)\n", path);
    break;
  case resultCode::noIntro:
    printf("***WARNING: Start address is the original game address\n");
    printf("            (seems no intro is included in this ROM!)\n");
    break;
  case resultCode::zeroHeader:
    printf("***ERROR: Zeroised start address of ROM\n");
    break;
  case resultCode::inputNotOpened:
    printf("***ERROR: Can't open inputfile (%s)\n", path);
    break;
  case resultCode::outsideWindow:
    printf("***ERROR: Intro start address is not in valid range\n");
    break;
  case resultCode::notEstimable:
    printf("***ERROR: Can't calculate intro length\n");
    break;
  case resultCode::noInputHandle:
    printf("***ERROR: Can't use an invalid file handle (input)\n");
    break;
  case resultCode::imageNotWritten:
  case resultCode::introNotWritten:
    printf("***ERROR: Can't write output file (%s)\n", extractor.getOutputName());
    break;
  case resultCode::noImageBuffer:
    printf("***ERROR: Can't allocate memory for the intro (%d bytes)\n",
           int(extractor.getIntroLength()));
    break;
  case resultCode::outputNotCreated:
    printf("***ERROR: Can't create output file (%s)\n", extractor.getOutputName());
    break;
  case resultCode::noCopyHandle:
    printf("***ERROR: Can't use an invalid file handle (output)\n");
    break;
  default:
    printf("***WARNING: Anything unexpected happened (code: %d)...\n\n", int(result));
    break;
  }
  printf("\n");
}

int32_t checkFile(IntroExtractor &extractor, const char *path) {
  printCheckingLine(path);
  extractor.reset();
  extractor.analyse(path);
  printReport(extractor);
  const int32_t result = extractor.extract(path);
  printResult(result, path, extractor);
  return result;
}

int finishReport(int status) {
  // A write that failed on the way (a full disk) leaves the error indicator set; the close
  // writes what is still buffered, to a closed or full stream in vain.
  const bool failedEarlier = ferror(stdout) != 0;
  errno = 0;
  const bool closed = fclose(stdout) == 0;
  if (closed && !failedEarlier)
    return status;
  if (closed || errno == 0)
    fprintf(stderr, "durk: can't write the report\n");
  else
    fprintf(stderr, "durk: can't write the report: %s\n", strerror(errno));
  return 1;
}
