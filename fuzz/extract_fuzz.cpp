// Fuzz target over the intro extractor: the input becomes an image file, which goes through the
// very calls the front end makes (reset, analyse, the accessors, extract), and every result is
// held against plain reference definitions.
//
// Input: one byte of shape flags, then the image's bytes.
//   bit 0  stretch: the bytes go behind filler without padding runs, so that the file passes
//          the 131,072-byte tail window and its end lies in reach of the tail rule
//   bit 1  aim: the entry branch is rewritten to lead inside the file (or just past its end),
//          chosen by the image's first four bytes, so that intros are found and sized
//   bits 2 to 7 choose the filler's length around the window's size
//
// Invariants: the result code is the one the image calls for; on success the output image
// has the input's size, the input's first four bytes, the intro's bytes at their offset and
// zeros everywhere else; where no image is due, none exists; no handle or descriptor stays open.
#include "extract/intro_extractor.h"
#include "image_kit.h"
#include "reference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr const char *inputName = "fuzz.gba";
constexpr const char *outputName = "durk-fuzz.gba";

void require(bool condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "extract_fuzz: invariant broken: %s\n", what);
    abort();
  }
}

// A folder of its own to work in, made once and removed at exit; the output names stay
// relative, as they are when durk runs in the images' folder.
fs::path workFolder;

void removeWorkFolder() {
  std::error_code ignored;
  fs::remove_all(workFolder, ignored);
}

void enterWorkFolder() {
  if (!workFolder.empty())
    return;
  std::string pattern = (fs::temp_directory_path() / "durk-fuzz-XXXXXX").string();
  require(mkdtemp(pattern.data()) != nullptr, "a work folder can be made");
  workFolder = pattern;
  require(chdir(workFolder.c_str()) == 0, "the work folder can be entered");
  atexit(removeWorkFolder);
}

Bytes shape(const uint8_t *data, size_t size) {
  const uint8_t flags = data[0];
  Bytes image(data + 1, data + size);
  if ((flags & 1) != 0) {
    // Filler from 130,560 to 131,064 bytes in steps of 8, no two neighbours equal.
    Bytes filler(130560 + size_t(flags >> 2) * 8);
    for (size_t i = 0; i < filler.size(); ++i)
      filler[i] = static_cast<unsigned char>(i % 251);
    if (image.size() >= 4) // the image keeps its header at the front
      std::copy(image.begin(), image.begin() + 4, filler.begin());
    image.erase(image.begin(), image.begin() + std::min<ptrdiff_t>(4, ptrdiff_t(image.size())));
    image.insert(image.begin(), filler.begin(), filler.end());
  }
  if ((flags & 2) != 0 && image.size() >= 4) {
    uint32_t choice = 0;
    memcpy(&choice, image.data(), 4);
    // A target from 8 to the end of the file plus 4, in whole words, as a branch gives them.
    const uint32_t target = 8 + 4 * uint32_t(choice % (image.size() / 4 + 1));
    putWord(image, 0, branchTo(target));
  }
  return image;
}

} // namespace

// The last input's result code and whether its length came from the tail rule, for the
// replay's tally of the paths its inputs reach.
int32_t fuzzLastResult = -1;
bool fuzzLastTail = false;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  enterWorkFolder();
  const Bytes image = shape(data, size);
  require(writeWholeFile(inputName, image), "the image can be written");
  fs::remove(outputName);
  const int descriptors = openDescriptorCount();

  // What the image calls for.
  const uint32_t headerWord = wordAt(image, 0);
  const uint32_t offset = branchTarget(headerWord);
  const int32_t length = headerWord == 0 ? 0 : referenceIntroLength(image, offset);
  int32_t expected = resultCode::written;
  if (headerWord == 0)
    expected = resultCode::zeroHeader;
  else if (offset == IntroExtractor::headerSize)
    expected = resultCode::noIntro;
  else if (length < 0)
    expected = resultCode::notEstimable;

  static IntroExtractor extractor; // as the front end holds it
  extractor.reset();
  extractor.analyse(inputName);
  const uint32_t reportedSize = extractor.getFileSize();
  const int32_t reportedLength = extractor.getIntroLength();
  if (headerWord != 0) { // a zero header word ends the analysis before anything else
    require(reportedSize == image.size(), "the report gives the file's size");
    require(extractor.getIntroFileOffset() == offset, "the report decodes the entry branch");
    require(extractor.getStartAddress() == IntroExtractor::romBaseAddress + offset,
            "the start address");
    require(extractor.getIntroStartAddress() ==
                IntroExtractor::romBaseAddress + branchTarget(wordAt(image, offset)),
            "the intro start address");
    require(reportedLength == length, "the report's length is the reference's");
  }

  const int32_t result = extractor.extract(inputName);
  fuzzLastResult = result;
  fuzzLastTail = result == resultCode::written && referenceScan(image, offset) < 0;
  require(result == expected, "the result code is the one the image calls for");
  require(extractor.inputFile == nullptr && extractor.outputFile == nullptr,
          "no handle stays open");
  require(openDescriptorCount() == descriptors, "no descriptor stays open");
  require(strcmp(extractor.getOutputName(), outputName) == 0, "the output name");
  require(extractor.getIntroLength() == reportedLength && extractor.getFileSize() == reportedSize,
          "the extraction sees what the report saw");

  Bytes written;
  const bool exists = readWholeFile(outputName, written);
  if (result == resultCode::written) {
    require(exists, "a success leaves an image");
    require(written == expectedImage(image, offset, uint32_t(length)),
            "the image is the header word and the intro over zeros, of the input's size");
  } else {
    require(!exists, "no image where none is due");
  }
  return 0;
}
