/*
 * Builds ROM images in memory, each paired with the addresses, offset, length and result code
 * expected for it. The whole table is made anew on each call, and a lookup by name searches that
 * fresh table and hands back a copy, so callers share no state and may change what they get.
 */
#include "image_cases.h"

#include "extract/intro_extractor.h"

#include <gtest/gtest.h>

// Names must match exactly, and the first match wins. Each lookup builds every image, several of
// them 4 MiB, so a caller that needs many cases does better to walk the list once.
ImageCase imageCase(const std::string &name) {
  for (const ImageCase &c : imageCases())
    if (c.name == name)
      return c;
  // ADD_FAILURE marks the test as failed but lets it run on, and unlike FAIL it is allowed in a
  // function that returns a value.
  ADD_FAILURE() << "no case " << name;
  return {};
}

std::vector<ImageCase> imageCases() {
  Bytes runAfter256 = withWord(romImage(MiB4, 0xEA0FBFFE), nearEnd, 0xEA00001E);
  // A nonzero byte just before the zeros pins the run's start to offset 256; the expected length
  // is 257, one more than that.
  runAfter256[nearEnd + 255] = 0x01;
  fill(runAfter256, nearEnd + 256, 2049, 0x00);
  const Fixture padded = paddedImage();
  // Bytes that a text-mode read would take for the end of the file (0x1A) or turn into one
  // (CR LF), in the header and all through the intro.
  Bytes textBytes = romImage(MiB4, 0xEA0FBFFE);
  const Bytes text = {0x1A, 0x0D, 0x0A, 0x1A, 0x0D, 0x0A, 0x0D, 0x0A};
  // Starts at byte 4 so that the header word, which leads to nearEnd, survives.
  std::copy(text.begin(), text.begin() + 4, textBytes.begin() + 4);
  for (uint32_t at = nearEnd; at + text.size() < MiB4; at += 1000)
    std::copy(text.begin(), text.end(), textBytes.begin() + at);

  // A branch word's low 24 bits, times 4 plus 8, give the offset: 0xEA00002E gives 0x2E * 4 + 8 =
  // 192. Bit 23 is no sign here, so 0xEA800000 gives 0x2000008. A word beyond the end counts as
  // zero, hence 0x08000008 as the second address there.
  return {
      {"intro to the end of the file", withWord(romImage(MiB4, 0xEA0FBFFE), nearEnd, 0xEA00001E),
       0x083F0000, 0x08000080, nearEnd, 65536, resultCode::written},
      {"condition bits play no part", withWord(romImage(MiB4, 0x0A0FBFFE), nearEnd, 0xEA00001E),
       0x083F0000, 0x08000080, nearEnd, 65536, resultCode::written},
      {"intro right behind the entry branch", withWord(romImage(131072, 0xEA000000), 8, 0xEA000010),
       0x08000008, 0x08000048, 8, 131064, resultCode::written},
      {"intro at the very end: length 0", romImage(MiB4, 0xEA0FFFFE), 0x08400000, 0x08000008, MiB4,
       0, resultCode::written},
      {"padding run ends the intro", runAfter256, 0x083F0000, 0x08000080, nearEnd, 257,
       resultCode::written},
      {"5,000,000 bytes with 0xFF padding", padded.image, 0x08300000, 0x08000080,
       padded.introFileOffset, int32_t(padded.introLength), resultCode::written},
      {"0x1A and CR LF bytes", textBytes, 0x083F0000, 0x08000008 + 0x0A0D1Au * 4, nearEnd, 65536,
       resultCode::written},
      {"no intro", withWord(romImage(MiB4, 0xEA00002E), 192, 0xEA000010), 0x080000C0, 0x08000048,
       192, -2, resultCode::noIntro},
      {"one byte", Bytes{0x2E}, 0x080000C0, 0x08000008, 192, -2, resultCode::noIntro},
      {"empty file", Bytes{}, 0, 0, 0, 0, resultCode::zeroHeader},
      {"zero header word", romImage(MiB4, 0), 0, 0, 0, 0, resultCode::zeroHeader,
       resultCode::written},
      {"missing file", std::nullopt, 0, 0, 0, 0, resultCode::inputNotOpened},
      {"too small for the tail rule", withWord(romImage(100000, 0xEA000000), 8, 0), 0x08000008,
       0x08000008, 8, -2, resultCode::notEstimable},
      {"intro 131,071 bytes before the end",
       withWord(romImage(MiB4 - 1, branchTo(0x3E0000)), 0x3E0000, 0xEA000010), 0x083E0000,
       0x08000048, 0x3E0000, 131071, resultCode::written},
      {"intro exactly one Mbit before the end",
       withWord(romImage(MiB4, branchTo(0x3E0000)), 0x3E0000, 0xEA000010), 0x083E0000, 0x08000048,
       0x3E0000, -2, resultCode::notEstimable},
      // The scan's last block holds one byte: a chunk of one byte, whose trailing run is all of it.
      {"one byte past a scan block",
       withWord(romImage(0x100 + 65537, branchTo(0x100)), 0x100, 0xEA000010), 0x08000100,
       0x08000048, 0x100, -2, resultCode::notEstimable},
      {"bit 23 set: far beyond the end", romImage(MiB4, 0xEA800000), 0x0A000008, 0x08000008,
       0x2000008, -2, resultCode::notEstimable},
  };
}
