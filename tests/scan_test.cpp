// The block scan against the plain definition of the padding scan, a byte at a time: both must
// agree on every input.
#include "extract/intro_extractor.h"
#include "support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct PaddingRun {
  uint32_t at;
  uint32_t length;
  unsigned char value;
};

// size bytes with no two equal neighbours, then the runs written over them in order.
Bytes layout(uint32_t size, const std::vector<PaddingRun> &runs, uint32_t seed = 7) {
  Bytes bytes = romImage(size, 0x12345678, seed);
  for (const PaddingRun &run : runs)
    fill(bytes, run.at, run.length, run.value);
  return bytes;
}

class ScanTest : public ::testing::Test {
protected:
  TempDir dir;
  fs::path path = dir / "scan.gba";
  FILE *file = nullptr;
  Bytes contents;

  void TearDown() override {
    if (file != nullptr)
      fclose(file);
  }

  void use(const Bytes &bytes) {
    if (file != nullptr)
      fclose(file);
    contents = bytes;
    writeFile(path, bytes);
    file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
  }

  // Both scans from offset; returns the block scan's result.
  int32_t expectSameScan(uint32_t offset) {
    IntroExtractor extractor;
    extractor.inputFile = file;
    extractor.fields.introFileOffset = offset;
    const int32_t fast = extractor.scanPaddingRun();
    const int32_t reference = referenceScan(contents, offset);
    EXPECT_EQ(fast, reference) << "intro offset " << offset;
    return fast;
  }
};

TEST_F(ScanTest, RunsNearTheLimitAtEveryPlaceInAChunkAndAcrossReadBlocks) {
  // The run stands at one place; moving the intro's start moves it, relative to the scan,
  // over every position in a 1,024-byte chunk, across the 65,536-byte read blocks, and over
  // the intro's start itself.
  constexpr uint32_t runAt = 70000;
  for (const uint32_t length : {2047u, 2048u, 2049u, 2050u}) {
    for (const unsigned char value : {0x00, 0xFF}) {
      SCOPED_TRACE(testing::Message() << "run of " << length << " bytes of " << int(value));
      use(layout(140000, {{runAt, length, value}}));
      int found = 0;
      for (uint32_t offset = runAt - 65536 - 1100; offset < runAt - 65536 + 1100; ++offset)
        found += expectSameScan(offset) > 0 ? 1 : 0;
      for (uint32_t offset = runAt - 1100; offset < runAt + length + 4; ++offset)
        found += expectSameScan(offset) > 0 ? 1 : 0;
      // The comparison must have seen both outcomes for runs that end the intro.
      if (length >= 2049)
        EXPECT_GT(found, 1000);
      else
        EXPECT_EQ(found, 0);
    }
  }
}

TEST_F(ScanTest, RunsAtTheEndOfTheFile) {
  for (const uint32_t size : {65536u, 65537u, 66000u, 131072u + 1023u}) {
    for (const uint32_t length : {2047u, 2048u, 2049u, 2050u}) {
      SCOPED_TRACE(testing::Message() << size << " bytes, run of " << length);
      use(layout(size, {{size - length, length, 0xFF}}));
      for (uint32_t offset = size - length - 1030; offset <= size + 2; ++offset)
        expectSameScan(offset);
      for (uint32_t offset = 8; offset < 8 + 1030; ++offset)
        expectSameScan(offset);
    }
  }
}

TEST_F(ScanTest, NeighbouringRunsThatAlmostEndTheIntro) {
  const std::vector<std::vector<PaddingRun>> cases = {
      // Runs of 2,048 of two values, back to back, and then one of 2,049.
      {{1000, 2048, 0xAA}, {3048, 2048, 0x55}, {5096, 2048, 0xAA}, {7144, 2049, 0x55}},
      // A run of 2,048, one other byte, the same value again for 2,048 bytes.
      {{1000, 2048, 0x00}, {3049, 2048, 0x00}},
      // The same, then a run that is long enough.
      {{1000, 2048, 0x00}, {3049, 2048, 0x00}, {5098, 2049, 0x00}},
      // Two runs that together are one run of 4,096.
      {{1024, 2048, 0x11}, {3072, 2048, 0x11}},
      // Chunk-sized uniform stretches of alternating values.
      {{1024, 1024, 1}, {2048, 1024, 2}, {3072, 1024, 1}, {4096, 1024, 2}, {5120, 3000, 3}},
  };
  for (const auto &runs : cases) {
    use(layout(12000, runs));
    for (uint32_t offset = 8; offset < 6000; offset += 1)
      expectSameScan(offset);
  }
}

TEST_F(ScanTest, RandomImagesWithRandomRuns) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 300; ++round) {
    const uint32_t size = 1 + random() % 300000;
    Bytes bytes(size);
    // Few values and long stretches, so that runs of every length arise by themselves too.
    const uint32_t values = 1 + random() % 4;
    for (uint32_t at = 0; at < size;) {
      const uint32_t stretch = 1 + random() % (round % 2 == 0 ? 16 : 2400);
      const auto value = static_cast<unsigned char>(random() % values * 85);
      for (uint32_t i = 0; i < stretch && at < size; ++i)
        bytes[at++] = value;
    }
    for (auto runs = int(random() % 4); runs > 0; --runs) {
      const uint32_t length = 2045 + random() % 8;
      const uint32_t at = random() % size;
      fill(bytes, at, std::min(length, size - at), static_cast<unsigned char>(random()));
    }
    use(bytes);
    for (int tries = 0; tries < 20; ++tries)
      expectSameScan(random() % (size + 10));
  }
}

} // namespace
