#include "console.h"

#include "extract/intro_extractor.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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

// Whether a write of the report has failed, and why, in the system's words, taken right when
// it failed: the close at the end may no longer know (a pipe's reader gone, its data dropped).
bool reportFailed = false;
std::string failure;

// Called right after a write or a flush of the report failed.
void noteFailure() {
  if (reportFailed)
    return;
  reportFailed = true;
  failure = platform::failureReason();
}

// Everything printed goes through here and is written by the platform: as bytes, or on a
// Windows console as UTF-16.
void emit(const char *text, size_t length) {
  if (!platform::writeOutput(text, length))
    noteFailure();
}

// A text formatted as printf does. A C-style variadic function, so that the compiler checks
// every call's conversions against its values (-Wformat), which it cannot do through a template.
__attribute__((format(printf, 1, 2))) void print(const char *format, ...) {
  char line[256];
  va_list values;
  va_start(values, format);
  va_list again; // for a second pass over the values, when the line is longer (a long name)
  va_copy(again, values);
  const int length = vsnprintf(line, sizeof line, format, values);
  va_end(values);
  if (length >= 0 && size_t(length) < sizeof line) {
    emit(line, size_t(length));
  } else if (length >= 0) {
    std::string longer(size_t(length) + 1, '\0');
    vsnprintf(longer.data(), longer.size(), format, again);
    emit(longer.data(), size_t(length));
  }
  va_end(again);
}

} // namespace

void printBanner() {
  print("====================\n");
  print("=   DURK - v0.1    =\n");
  print("--------------------\n");
  print("= %s =\n", webAddress);
  print("====================\n\n");
}

void printUsage() {
  print("DURK - Durkenwerk\n\n");
  print("Usage..: durk.exe <input file(s)>\n");
  print("Example: durk.exe game.gba\n");
  print("         durk.exe *.gba\n\n");
}

void printCheckingLine(const char *path) {
  print("Checking '%s' now, please wait ...\n\n", path);
}

void printReport(const IntroExtractor &extractor) {
  const uint32_t fileSize = extractor.getFileSize();
  const uint32_t startAddress = extractor.getStartAddress();
  const uint32_t introStartAddress = extractor.getIntroStartAddress();
  const uint32_t introFileOffset = extractor.getIntroFileOffset();
  const auto introLength = uint32_t(extractor.getIntroLength());
  print("Size of ROM...........: %.3f Mbit\n", double(extractor.getRomSizeMbit()));
  print("Size of file..........: 0x%08lx bytes (%d bytes)\n", hex(fileSize), dec(fileSize));
  print("Start address.........: 0x%08lx (%d)\n", hex(startAddress), dec(startAddress));
  print("Intro start address...: 0x%08lx (%d)\n", hex(introStartAddress), dec(introStartAddress));
  print("Intro file offset.....: 0x%08lx (%d)\n", hex(introFileOffset), dec(introFileOffset));
  print("Assumed intro length..: 0x%08lx bytes (%d bytes)\n", hex(introLength), dec(introLength));
}

void printResult(int32_t result, const char *path, const IntroExtractor &extractor) {
  switch (result) {
  case resultCode::written:
    print("'%s' successfully created ...\n", extractor.getOutputName());
    break;
  case resultCode::inputTooLarge:
    print("***ERROR: Inputfile is too large (%s)\n", path);
    break;
  case resultCode::noIntro:
    print("***WARNING: Start address is the original game address\n");
    print("            (seems no intro is included in this ROM!)\n");
    break;
  case resultCode::zeroHeader:
    print("***ERROR: Zeroised start address of ROM\n");
    break;
  case resultCode::inputNotOpened:
    print("***ERROR: Can't open inputfile (%s)\n", path);
    break;
  case resultCode::outsideWindow:
    print("***ERROR: Intro start address is not in valid range\n");
    break;
  case resultCode::notEstimable:
    print("***ERROR: Can't calculate intro length\n");
    break;
  case resultCode::noInputHandle:
    print("***ERROR: Can't use an invalid file handle (input)\n");
    break;
  case resultCode::imageNotWritten:
  case resultCode::introNotWritten:
    print("***ERROR: Can't write output file (%s)\n", extractor.getOutputName());
    break;
  case resultCode::noImageBuffer:
    print("***ERROR: Can't allocate memory for the intro (%d bytes)\n",
          int(extractor.getIntroLength()));
    break;
  case resultCode::outputNotCreated:
    print("***ERROR: Can't create output file (%s)\n", extractor.getOutputName());
    break;
  case resultCode::noCopyHandle:
    print("***ERROR: Can't use an invalid file handle (output)\n");
    break;
  default:
    print("***WARNING: Anything unexpected happened (code: %d)...\n\n", int(result));
    break;
  }
  print("\n");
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
  // The flush writes what is still buffered, to a closed or full stream in vain. The close
  // after it names a reason of its own only when nothing before it gave one.
  if (!platform::flushOutput())
    noteFailure();
  const bool failedEarlier = reportFailed || ferror(stdout) != 0;
  errno = 0;
  const bool closed = fclose(stdout) == 0;
  if (closed && !failedEarlier)
    return status;
  std::string reason = failure;
  if (!closed && reason.empty())
    reason = platform::failureReason();
  if (reason.empty())
    fprintf(stderr, "durk: can't write the report\n");
  else
    fprintf(stderr, "durk: can't write the report: %s\n", reason.c_str());
  return 1;
}
