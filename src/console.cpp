#include "console.h"

#include "extract/intro_extractor.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// The messages' prefixes, as literals so that each message stays one format string that the
// compiler checks; lineKind tells lines apart by them.
#define ERROR_LINE "***ERROR: "
#define WARNING_LINE "***WARNING: "
#define WARNING_GOES_ON "            ("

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
// NOLINTNEXTLINE(cert-dcl50-cpp): a parameter pack is what hides the conversions from -Wformat
__attribute__((format(printf, 1, 2))) void print(const char *format, ...) {
  char line[256];
  va_list values;
  va_start(values, format);
  // clang 14's analyzer takes values for uninitialised here, right after va_start: a false finding.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int length = vsnprintf(line, sizeof line, format, values);
  va_end(values);
  if (length < 0)
    return;
  if (size_t(length) < sizeof line) {
    emit(line, size_t(length));
    return;
  }
  std::string longer(size_t(length) + 1, '\0'); // a long name: the values once more
  va_start(values, format);
  vsnprintf(longer.data(), longer.size(), format, values);
  va_end(values);
  emit(longer.data(), size_t(length));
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
    print(ERROR_LINE "Inputfile is too large (%s)\n", path);
    break;
  case resultCode::noIntro:
    print(WARNING_LINE "Start address is the original game address\n");
    print(WARNING_GOES_ON "seems no intro is included in this ROM!)\n");
    break;
  case resultCode::zeroHeader:
    print(ERROR_LINE "Zeroised start address of ROM\n");
    break;
  case resultCode::inputNotOpened:
    print(ERROR_LINE "Can't open inputfile (%s)\n", path);
    break;
  case resultCode::outsideWindow:
    print(ERROR_LINE "Intro start address is not in valid range\n");
    break;
  case resultCode::notEstimable:
    print(ERROR_LINE "Can't calculate intro length\n");
    break;
  case resultCode::noInputHandle:
    print(ERROR_LINE "Can't use an invalid file handle (input)\n");
    break;
  case resultCode::imageNotWritten:
  case resultCode::introNotWritten:
    print(ERROR_LINE "Can't write output file (%s)\n", extractor.getOutputName());
    break;
  case resultCode::noImageBuffer:
    print(ERROR_LINE "Can't allocate memory for the intro (%d bytes)\n",
          int(extractor.getIntroLength()));
    break;
  case resultCode::outputNotCreated:
    print(ERROR_LINE "Can't create output file (%s)\n", extractor.getOutputName());
    break;
  case resultCode::noCopyHandle:
    print(ERROR_LINE "Can't use an invalid file handle (output)\n");
    break;
  default:
    print(WARNING_LINE "Anything unexpected happened (code: %d)...\n\n", int(result));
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
  // Each file's report is written out whole as soon as it is done: a run cut short by a signal
  // has told everything it finished. Once a file, so that a batch still writes in large pieces.
  if (!platform::flushOutput())
    noteFailure();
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

const char *lineKind(const char *line) {
  const std::string_view text(line);
  if (text.starts_with(ERROR_LINE))
    return "err";
  if (text.starts_with(WARNING_LINE) || text.starts_with(WARNING_GOES_ON))
    return "warn";
  if (text.starts_with(std::string("'") + IntroExtractor::outputPrefix))
    return "ok";
  return "";
}
