// The extractor's operations, one by one, on real files in a temporary folder.
#include "extract/intro_extractor.h"
#include "support.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Found by the test framework beside the record, for the messages of failed comparisons.
static void PrintTo(const IntroExtractor::Fields &f, std::ostream *out) {
  *out << std::hex << "{header 0x" << f.headerWord << ", start 0x" << f.startAddress
       << ", intro start 0x" << f.introStartAddress << ", offset 0x" << f.introFileOffset
       << ", size 0x" << f.fileSize << std::dec << ", length " << f.introLength << ", Mbit "
       << f.romSizeMbit << "}";
}

namespace {

using Fields = IntroExtractor::Fields;

// Gives each test a folder, an extractor and a count of handles. Tests use the extractor's steps
// directly and read its fields and file pointers, which the command line tests can't see. The
// process works inside the folder while a test runs.
class ExtractorTest : public ::testing::Test {
protected:
  TempDir dir;
  IntroExtractor extractor;
  // Members are initialised in the order of their declaration, so the folder and the extractor
  // already exist here and whatever they hold open is part of the baseline.
  const int descriptorsBefore = openDescriptorCount();

  const fs::path workingDirectory = fs::current_path();

  // The extractor names its output after the path, so paths are relative to the folder.
  void SetUp() override { fs::current_path(dir.path); }
  // Runs before the members are destroyed: files left open by a test are closed, and the process
  // leaves the folder before TempDir goes away.
  void TearDown() override {
    extractor.closeFiles();
    fs::current_path(workingDirectory);
  }

  // Returns the bare name, which works as a path because SetUp changed into the folder. A second
  // call with the same name replaces the file.
  std::string file(const Bytes &bytes, const std::string &name = "game.gba") {
    writeFile(dir / name, bytes);
    return name;
  }
  // Handles the extractor holds open.
  int openHandles() const { return openDescriptorCount() - descriptorsBefore; }
};

TEST_F(ExtractorTest, AnalyseDecodesEntryBranchIntroWordAndSize) {
  // The fields are in the order of the record: header word, start address, intro start address,
  // file offset, file size, intro length, Mbit. A length of -2 means that there is no estimate.
  struct Case {
    const char *name;
    Bytes bytes;
    int32_t step;
    Fields fields;
  };
  // In the first case 0x2E * 4 + 8 = 192, so the start is 0x080000C0, and the word there gives
  // 0x10 * 4 + 8 = 0x48. The largest 24-bit value gives 0xFFFFFF * 4 + 8 = 0x4000004, far beyond
  // the file; a word that can't be read there counts as 0 and decodes to 8. Short files are read
  // low byte first with zeros for the rest: 01 02 03 is 0x030201, and times 4 plus 8 that is
  // 0x0C080C.
  const Case cases[] = {
      {"branch to the game's code at 192",
       withWord(romImage(MiB4, 0xEA00002E), 192, 0xEA000010),
       stepCode::noIntro,
       {0xEA00002E, 0x080000C0, 0x08000048, 192, MiB4, -2, 32.0f}},
      {"only the low 24 bits say 192",
       withWord(romImage(MiB4, 0x0000002E), 192, 0xEA000010),
       stepCode::noIntro,
       {0x0000002E, 0x080000C0, 0x08000048, 192, MiB4, -2, 32.0f}},
      {"0xFF000000 is not zero",
       withWord(romImage(262144, 0xFF000000), 8, 0x12000000),
       stepCode::done,
       {0xFF000000, 0x08000008, 0x08000008, 8, 262144, -2, 2.0f}},
      {"bit 23 is no sign bit",
       romImage(MiB4, 0xEA800000),
       stepCode::done,
       {0xEA800000, 0x0A000008, 0x08000008, 0x2000008, MiB4, -2, 32.0f}},
      {"the farthest branch",
       romImage(MiB4, 0xFFFFFFFF),
       stepCode::done,
       {0xFFFFFFFF, 0x0C000004, 0x08000008, 0x4000004, MiB4, -2, 32.0f}},
      {"intro word decoded as though at offset 0",
       withWord(romImage(MiB4, 0xEA0FBFFE), 0x3F0000, 0xEAFFFFFF),
       stepCode::done,
       {0xEA0FBFFE, 0x083F0000, 0x0C000004, 0x3F0000, MiB4, 65536, 32.0f}},
      {"one byte",
       Bytes{0x2E},
       stepCode::noIntro,
       {0x2E, 0x080000C0, 0x08000008, 192, 1, -2, 0.0f}},
      {"two bytes",
       Bytes{0x01, 0x00},
       stepCode::done,
       {1, 0x0800000C, 0x08000008, 12, 2, -2, 0.0f}},
      {"three bytes",
       Bytes{0x01, 0x02, 0x03},
       stepCode::done,
       {0x030201, 0x080C080C, 0x08000008, 0x0C080C, 3, -2, 0.0f}},
      {"empty file", Bytes{}, stepCode::zeroHeader, {}},
      {"zero header word", romImage(MiB4, 0), stepCode::zeroHeader, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The extractor is shared by the cases. The empty file and the zero header expect an untouched
    // record, which only a reset before them can give.
    extractor.reset();
    EXPECT_EQ(extractor.analyse(file(c.bytes).c_str()), c.step);
    EXPECT_EQ(extractor.getFields(), c.fields);
    // The input stays open whatever the step code, even for a zero header. Closing it is left to
    // closeFiles or to a later call.
    EXPECT_NE(extractor.inputFile, nullptr);
    EXPECT_EQ(openHandles(), 1);
    extractor.closeFiles();
  }
}

TEST_F(ExtractorTest, RomSizeCountsWholeMbitOnly) {
  // The intro at 8 without a padding run: only a file of exactly one Mbit has a length, by the
  // tail rule; every field is held, the length among them.
  struct Case {
    uint32_t size;
    float mbit;
    int32_t length;
  };
  // An Mbit is 131,072 bytes and fractions are dropped: 5,000,000 bytes are 38.1 Mbit and count as
  // 38. The intro of the first file is 131,063 bytes from its end, near enough for the tail rule,
  // but the file has no whole Mbit. The second gives 131,072 - 8 = 131,064, and in the others the
  // end is too far away.
  const Case cases[] = {{131071, 0.0f, -2},
                        {131072, 1.0f, 131064},
                        {262143, 1.0f, -2},
                        {MiB4, 32.0f, -2},
                        {5000000, 38.0f, -2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes image = romImage(c.size, 0xEA000000);
    // The word at 8 belongs to the filler of romImage, so its target is computed from the image
    // instead of being written down here.
    const uint32_t introStart = IntroExtractor::romBaseAddress + branchTarget(wordAt(image, 8));
    extractor.reset();
    EXPECT_EQ(extractor.analyse(file(image).c_str()), 0);
    EXPECT_EQ(extractor.getFields(),
              (Fields{0xEA000000, 0x08000008, introStart, 8, c.size, c.length, c.mbit}));
    extractor.closeFiles();
  }
}

TEST_F(ExtractorTest, AnalyseOfMissingFileLeavesRecordAsItWas) {
  const std::string missing = (dir / "missing.gba").string();
  EXPECT_EQ(extractor.analyse(missing.c_str()), stepCode::notOpened);
  EXPECT_EQ(extractor.getFields(), Fields{});
  EXPECT_EQ(extractor.inputFile, nullptr);

  // After a file that opened, the fields stay as that file left them; its handle is closed.
  EXPECT_EQ(extractor.analyse(file(Bytes{0x01, 0x00}).c_str()), 0);
  // A copy, since the next call works on the same extractor and a reference would compare the
  // record with itself.
  const Fields before = extractor.getFields();
  EXPECT_EQ(extractor.analyse(missing.c_str()), stepCode::notOpened);
  EXPECT_EQ(extractor.getFields(), before);
  EXPECT_EQ(extractor.inputFile, nullptr);
  EXPECT_EQ(openHandles(), 0);
}

TEST_F(ExtractorTest, AnalyseTwiceHoldsOneHandle) {
  const std::string path = file(romImage(MiB4, 0xEA0FBFFE));
  EXPECT_EQ(extractor.analyse(path.c_str()), 0);
  // The second analysis must close the handle of the first before it keeps its own, or the count
  // below would be 2.
  EXPECT_EQ(extractor.analyse(path.c_str()), 0);
  EXPECT_EQ(openHandles(), 1);
  extractor.closeFiles();
  // Closing twice is allowed: the first call sets the pointer to null, and the second must leave
  // it at that.
  extractor.closeFiles();
  EXPECT_EQ(extractor.inputFile, nullptr);
  EXPECT_EQ(openHandles(), 0);
}

TEST_F(ExtractorTest, AnalyseRefusesWhatIsNotARegularFile) {
  const fs::path fifo = dir / "pipe.gba";
  // Four bytes wait in the FIFO and this descriptor keeps them there. If analyse read from it, the
  // read further down would come up short.
  const int fd = fifoWithData(fifo);
  ASSERT_GE(fd, 0);
  fs::create_directory(dir / "folder.gba");

  // A FIFO could block the analysis, a folder has no bytes to read, and /dev/zero never reaches an
  // end. Each must be turned away before a field is set.
  for (const fs::path &path : {fifo, dir / "folder.gba", fs::path("/dev/zero")}) {
    SCOPED_TRACE(path);
    extractor.reset();
    EXPECT_EQ(extractor.analyse(path.c_str()), stepCode::notOpened);
    EXPECT_EQ(extractor.inputFile, nullptr);
    EXPECT_EQ(extractor.getFields(), Fields{});
  }
  char data[8] = {};
  EXPECT_EQ(read(fd, data, sizeof data), 4);
  EXPECT_STREQ(data, "abcd");
  // This descriptor was opened after the baseline was taken, so it has to be closed before
  // openHandles can be 0.
  close(fd);
  EXPECT_EQ(openHandles(), 0);
}

TEST_F(ExtractorTest, AnalyseStopsAtFilesOf4GiBOrMore) {
  // A branch to offset 8, where the sparse file's zeros make a padding run at once.
  writeSparseFile(dir / "largest.gba", 0xFFFFFFFFull, 0xEA000000);
  // 0xFFFFFFFF is the largest size the 32-bit field can hold. Divided by 131,072 it gives 32,767
  // whole Mbit, and the run of zeros right at offset 8 gives the length 1.
  EXPECT_EQ(extractor.analyse((dir / "largest.gba").c_str()), 0);
  EXPECT_EQ(extractor.getFields(),
            (Fields{0xEA000000, 0x08000008, 0x08000008, 8, 0xFFFFFFFF, 1, 32767.0f}));

  // Cut to 32 bits, the first size would become 0 and the second 0x40000000, a believable 1 GiB.
  // Only a check on the full size catches both.
  for (const uint64_t size : {0x100000000ull, 0x140000000ull}) {
    SCOPED_TRACE(size);
    writeSparseFile(dir / "huge.gba", size, 0xEA000000);
    // Straight after a file that set every field: none of the sizes may survive.
    EXPECT_EQ(extractor.analyse((dir / "largest.gba").c_str()), 0);
    EXPECT_EQ(extractor.analyse((dir / "huge.gba").c_str()), stepCode::tooLarge);
    // The header and the addresses are those of the huge file, as they are decoded before the size
    // is judged. Size, length and Mbit are set to zero rather than left from the file before.
    EXPECT_EQ(extractor.getFields(), (Fields{0xEA000000, 0x08000008, 0x08000008, 8, 0, 0, 0.0f}));
    EXPECT_EQ(openHandles(), 1);
  }
}

TEST_F(ExtractorTest, ResetEmptiesTheRecord) {
  // A complete extraction, so that the record, the output name and both file pointers have all
  // been in use before the reset.
  EXPECT_EQ(extractor.extract(file(romImage(MiB4, 0xEA0FBFFE)).c_str()), 0);
  EXPECT_NE(extractor.getFields(), Fields{});
  extractor.reset();
  EXPECT_EQ(extractor.getFields(), Fields{});
  EXPECT_STREQ(extractor.getOutputName(), "");
  EXPECT_EQ(extractor.inputFile, nullptr);
  EXPECT_EQ(extractor.outputFile, nullptr);
}

// The length estimate: the first run of 2,049 equal bytes, else the tail rule.
TEST_F(ExtractorTest, IntroLengthFromPaddingRunOrTailRule) {
  // Neighbouring bytes differ, so no run can begin inside this piece and move the expected length.
  const Bytes alternating = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2};
  struct Case {
    const char *name;
    uint32_t size;
    uint32_t offset;
    // An empty function leaves the filler as it is, which the tail rule cases use: romImage itself
    // brings no padding run.
    std::function<void(Bytes &, uint32_t)> shape; // what stands at the offset
    // A run that starts n bytes behind the offset gives n + 1, so its first byte counts as part of
    // the intro. Without a run it is file size minus offset, provided that this is from 0 to
    // 131,071 and the file has at least one whole Mbit. Otherwise it is -2.
    int32_t length;
  };
  const auto put = [](const Bytes &part) {
    // The bytes are captured by value, because the returned function is called long after the
    // argument of put is gone.
    return [part](Bytes &image, uint32_t at) { std::copy(part.begin(), part.end(), &image[at]); };
  };
  const Case cases[] = {
      {"run after ten bytes", MiB4, nearEnd,
       [&](Bytes &image, uint32_t at) {
         put(alternating)(image, at);
         // The run starts 10 bytes behind the offset, so the length is 10 + 1 = 11.
         fill(image, at + 10, 2049, 0xFF);
       },
       11},
      {"2,048 equal bytes are no run", MiB4, nearEnd,
       [&](Bytes &image, uint32_t at) {
         put(alternating)(image, at);
         fill(image, at + 10, 2048, 0xFF);
         // Byte 10 + 2,048 = 2,058 is the first behind the run. It is set to another value so that
         // the filler can't lengthen the run to 2,049.
         image[at + 2058] = 0x01;
       },
       65536},
      {"a short run, then a run", MiB4, nearEnd,
       [](Bytes &image, uint32_t at) {
         fill(image, at, 2048, 0x00);
         image[at + 2048] = 0x01;
         // The run of 2,048 is one too short and is passed over. The next begins at 2,049, which
         // gives 2,050.
         fill(image, at + 2049, 2049, 0xFF);
       },
       2050},
      {"run at the intro's start", MiB4, nearEnd,
       [](Bytes &image, uint32_t at) { fill(image, at, 2049, 0x41); }, 1},
      {"2,048 at the start, then a different byte", MiB4, nearEnd,
       [](Bytes &image, uint32_t at) {
         fill(image, at, 2048, 0x41);
         image[at + 2048] = 0x42;
       },
       65536},
      {"a run wins over the tail rule", MiB4, 4128768,
       [](Bytes &image, uint32_t at) {
         // Fixes where the run begins: a zero in the filler at this place would start it one byte
         // earlier and make the length 256.
         image[at + 255] = 0x01;
         fill(image, at + 256, 2049, 0x00);
       },
       257},
      {"run ending at the end of the file", MiB4, nearEnd,
       [](Bytes &image, uint32_t) {
         // The byte before the run is set apart from it, so the run is exactly 2,049 long and the
         // scan must reach the last byte of the file to accept it.
         image[MiB4 - 2050] = 0x00;
         fill(image, MiB4 - 2049, 2049, 0xFF);
       },
       65536 - 2049 + 1},
      {"2,048 equal bytes at the end of the file", MiB4, nearEnd,
       [](Bytes &image, uint32_t) {
         image[MiB4 - 2049] = 0x00;
         fill(image, MiB4 - 2048, 2048, 0xFF);
       },
       65536},
      {"a run that began before the intro", MiB4, nearEnd,
       [](Bytes &image, uint32_t at) { fill(image, at - 1000, 3000, 0x00); }, 65536},
      {"tail: 131,068 bytes before the end", MiB4, 4063236, nullptr, 131068},
      {"tail: 131,071 bytes before the end", MiB4 - 1, 4063232, nullptr, 131071},
      {"tail: exactly 131,072 before the end", MiB4, 4063232, nullptr, -2},
      {"tail: far from the end", MiB4, 3145728, nullptr, -2},
      {"tail: intro at the end of the file", MiB4, MiB4, nullptr, 0},
      {"tail: intro 16 bytes beyond the end", MiB4, MiB4 + 16, nullptr, -2},
      {"tail: intro 1 byte beyond the end", MiB4 - 1, MiB4, nullptr, -2},
      {"tail: file of exactly one Mbit", 131072, 256, nullptr, 130816},
      {"small file: intro at its start", 100000, 8, nullptr, -2},
      {"small file: intro in its last bytes", 100000, 99992, nullptr, -2},
      {"small file: intro beyond its end", 100000, 100016, nullptr, -2},
      {"small file: a run still counts", 100000, 8,
       [](Bytes &image, uint32_t at) {
         image[at + 3] = 0x01;
         fill(image, at + 4, 2049, 0x00);
       },
       5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The header is built to branch to the wanted offset, so the case goes through the same
    // decoding as a real file. This works for offsets beyond the end too.
    Bytes image = romImage(c.size, branchTo(c.offset));
    if (c.shape)
      c.shape(image, c.offset);
    extractor.reset();
    extractor.analyse(file(image).c_str());
    // Fatal on purpose: with another offset, the length would be measured from the wrong place and
    // its comparison would mean nothing.
    ASSERT_EQ(extractor.getIntroFileOffset(), c.offset);
    EXPECT_EQ(extractor.getIntroLength(), c.length);
    // Estimated again from scratch, the same value.
    EXPECT_EQ(extractor.computeIntroLength(), c.length);
    extractor.closeFiles();
  }
}

TEST_F(ExtractorTest, RunsOfEveryByteValueEndTheIntro) {
  Bytes image = romImage(262144, branchTo(1024));
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE(value);
    Bytes shaped = image;
    // The byte before the run must differ from it, or the run would start earlier. For 255 the sum
    // wraps to 0, which differs as well.
    shaped[1024 + 99] = static_cast<unsigned char>(value + 1);
    fill(shaped, 1024 + 100, 2049, static_cast<unsigned char>(value));
    extractor.reset();
    extractor.analyse(file(shaped).c_str());
    // The run starts at 100, which makes 101. The intro is 261,120 bytes from the end, too far for
    // the tail rule, so a run that is not recognised would give -2.
    EXPECT_EQ(extractor.getIntroLength(), 101);
    extractor.closeFiles();
  }
}

TEST_F(ExtractorTest, AddressWindowIncludesBothEnds) {
  // Each limit is paired with its direct neighbour outside, so a comparison that is off by one
  // fails.
  const std::pair<uint32_t, bool> addresses[] = {
      {0x07FFFFFF, false}, {0x08000000, true}, {0x10000000, true}, {0x10000001, false}};
  const std::string path = file(romImage(MiB4, 0xEA0FBFFE));
  for (const auto &[address, inside] : addresses) {
    for (const bool intro : {false, true}) {
      SCOPED_TRACE(::testing::Message() << std::hex << address << (intro ? " intro" : " start"));
      // Analysed anew each time to put both addresses back. Just one of them is then changed,
      // which shows that either alone is enough to refuse the estimate.
      ASSERT_EQ(extractor.analyse(path.c_str()), 0);
      (intro ? extractor.fields.introStartAddress : extractor.fields.startAddress) = address;
      // An address inside the window does not alter the length, which is measured from the file
      // offset: 0x400000 - 0x3F0000 = 65,536.
      EXPECT_EQ(extractor.computeIntroLength(), inside ? 65536 : stepCode::outsideWindow);
    }
  }
}

TEST_F(ExtractorTest, LengthNeedsAnOpenInput) {
  extractor.fields.introFileOffset = 8;
  // Both addresses are put inside the window, so the missing handle is the only reason left for a
  // failure.
  extractor.fields.startAddress = extractor.fields.introStartAddress = 0x08000008;
  EXPECT_EQ(extractor.computeIntroLength(), stepCode::noHandle);
  EXPECT_EQ(extractor.scanPaddingRun(), stepCode::noHandle);
}

TEST_F(ExtractorTest, ExtractionEndsWithBothHandlesClosed) {
  // The folder for the input exists but durk-roms does not, so the case in it fails at creating
  // the output.
  fs::create_directory(dir / "roms");
  struct Case {
    const char *name;
    std::string path;
    int32_t result;
  };
  // The files are written while the table is built and exist side by side, so each needs a name of
  // its own.
  const Case cases[] = {
      {"intro", file(romImage(MiB4, 0xEA0FBFFE), "intro.gba"), resultCode::written},
      {"no intro", file(romImage(MiB4, 0xEA00002E), "game.gba"), resultCode::noIntro},
      {"zero header", file(Bytes(64, 0), "zero.gba"), resultCode::zeroHeader},
      {"missing", (dir / "missing.gba").string(), resultCode::inputNotOpened},
      {"no length", file(romImage(100000, 0xEA000000), "small.gba"), resultCode::notEstimable},
      {"no folder for the output", file(romImage(MiB4, 0xEA0FBFFE), "roms/in.gba"),
       resultCode::outputNotCreated},
      {"output a link to a device", file(romImage(MiB4, 0xEA0FBFFE), "full.gba"),
       resultCode::outputNotCreated},
  };
  fs::create_symlink("/dev/full", dir / "durk-full.gba");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    extractor.reset();
    // The front end analyses a file before it extracts it, so extract starts with a handle already
    // open. That one must be closed at the end as well, whichever way the extraction ends.
    extractor.analyse(c.path.c_str());
    EXPECT_EQ(extractor.extract(c.path.c_str()), c.result);
    // The name is set for failures too, since the messages about the output file print it.
    EXPECT_EQ(std::string(extractor.getOutputName()), "durk-" + c.path);
    EXPECT_EQ(extractor.inputFile, nullptr);
    EXPECT_EQ(extractor.outputFile, nullptr);
    EXPECT_EQ(openHandles(), 0);
  }
}

TEST_F(ExtractorTest, OutputNameIsNeverCut) {
  // 65,529 bytes of path fill the name buffer exactly: the extraction runs and stops where
  // such a path cannot be opened. One more does not fit: the output cannot be created
  // before anything is opened, and no name cut to fit is ever used. Either way the name holds
  // the whole path.
  const std::pair<size_t, int32_t> cases[] = {{65529, resultCode::inputNotOpened},
                                              {65530, resultCode::outputNotCreated},
                                              {70000, resultCode::outputNotCreated}};
  for (const auto &[length, result] : cases) {
    SCOPED_TRACE(length);
    // One path component of this length is far beyond what Linux accepts, so opening it fails
    // without a file having to be there or not.
    const std::string path(length, 'a');
    extractor.reset();
    EXPECT_EQ(extractor.extract(path.c_str()), result);
    EXPECT_EQ(std::string(extractor.getOutputName()), "durk-" + path);
  }
  // Also after an analysis that left a handle open, as the front end's does.
  const std::string path = file(romImage(MiB4, 0xEA0FBFFE));
  extractor.reset();
  ASSERT_EQ(extractor.analyse(path.c_str()), 0);
  const std::string tooLong = path + "/" + std::string(65530, 'a');
  // The path is refused before anything new is opened, but the handle from the analysis above is
  // still there. This early way out has to close it too.
  EXPECT_EQ(extractor.extract(tooLong.c_str()), resultCode::outputNotCreated);
  EXPECT_EQ(extractor.inputFile, nullptr);
  EXPECT_EQ(openHandles(), 0);
}

TEST_F(ExtractorTest, CreateOutputImageReportsAnIncompleteWrite) {
  ASSERT_EQ(extractor.analyse(file(romImage(MiB4, 0xEA0FBFFE)).c_str()), 0);
  // Files may grow to 1 MiB only, as under a quota: the write fails part way (EFBIG).
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // privileges.
  limited.rlim_cur = MiB;
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error instead, and
  // it must be ignored before the limit takes effect.
  const auto signalBefore = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const int32_t step = extractor.createOutputImage((dir / "durk-game.gba").c_str());
  // Limit and signal are restored before the first check, since they hold for the whole process
  // and would reach the test framework's own output and later tests.
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, signalBefore);
  EXPECT_EQ(step, stepCode::notWritten);
  // A failed write leaves the output open. createOutputImage does not clean up after itself, so
  // its caller needs closeFiles, which TearDown calls here.
  EXPECT_NE(extractor.outputFile, nullptr);
}

TEST_F(ExtractorTest, CopyIntroNeedsBothHandles) {
  // First without any handle, then with the input alone: one of the two is not enough.
  EXPECT_EQ(extractor.copyIntro(), stepCode::noHandle);
  ASSERT_EQ(extractor.analyse(file(romImage(MiB4, 0xEA0FBFFE)).c_str()), 0);
  EXPECT_EQ(extractor.copyIntro(), stepCode::noHandle);
}

TEST_F(ExtractorTest, StepsWriteTheImageUnderATemporaryNameUntilItIsWhole) {
  const Bytes input = romImage(MiB4, 0xEA0FBFFE);
  const std::string output = (dir / "durk-game.gba").string();
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "discarded");
    writeFile(output, Bytes{'o', 'l', 'd'});
    ASSERT_EQ(extractor.analyse(file(input).c_str()), 0);
    ASSERT_EQ(extractor.createOutputImage(output.c_str()), 0);
    fflush(extractor.outputFile);
    const std::vector<std::string> temporary = temporaryFiles(dir.path);
    ASSERT_EQ(temporary.size(), 1u);
    EXPECT_EQ(fs::path(temporary[0]).parent_path(), dir.path);
    EXPECT_EQ(readFile(temporary[0]), Bytes(MiB4, 0));
    ASSERT_EQ(extractor.copyIntro(), 0);
    fflush(extractor.outputFile);
    EXPECT_EQ(readFile(temporary[0]), expectedImage(input, 0x3F0000, 65536));
    EXPECT_EQ(readFile(output), (Bytes{'o', 'l', 'd'})); // until the image is whole and closed
    EXPECT_EQ(extractor.closeFiles(keep), stepCode::done);
    const Bytes old = {'o', 'l', 'd'};
    EXPECT_EQ(readFile(output), keep ? expectedImage(input, 0x3F0000, 65536) : old);
    EXPECT_TRUE(temporaryFiles(dir.path).empty());
    EXPECT_EQ(openHandles(), 0);
  }
}

TEST_F(ExtractorTest, CopyIntroRefusesALengthOutsideTheFile) {
  // A length that no longer fits the file (the input changed between two estimates) must not
  // be read into the buffer of the file's size.
  for (const int32_t length : {-2, 65537}) {
    SCOPED_TRACE(length);
    ASSERT_EQ(extractor.analyse(file(romImage(MiB4, 0xEA0FBFFE)).c_str()), 0);
    const std::string output = (dir / "durk-game.gba").string();
    ASSERT_EQ(extractor.createOutputImage(output.c_str()), 0);
    extractor.fields.introLength = length;
    EXPECT_EQ(extractor.copyIntro(), stepCode::notWritten);
    extractor.closeFiles();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(temporaryFiles(dir.path).empty());
  }
}

// The codes are what the page and scripts see: their values never change.
TEST(ResultCodeTest, NamesKeepTheirValues) {
  // The numbers are written out instead of taken from the names, so a reordered or renumbered
  // constant fails here. They are the same numbers that EveryResultCodeHasItsMessage uses for the
  // messages.
  const std::pair<int32_t, int32_t> codes[] = {
      {resultCode::written, 0},           {resultCode::inputTooLarge, 6},
      {resultCode::noIntro, 7},           {resultCode::zeroHeader, 8},
      {resultCode::inputNotOpened, 9},    {resultCode::outsideWindow, 17},
      {resultCode::notEstimable, 18},     {resultCode::noInputHandle, 19},
      {resultCode::imageNotWritten, 27},  {resultCode::noImageBuffer, 28},
      {resultCode::outputNotCreated, 29}, {resultCode::introNotWritten, 37},
      {resultCode::noCopyBuffer, 38},     {resultCode::noCopyHandle, 39}};
  for (const auto &[name, value] : codes)
    EXPECT_EQ(name, value);
  EXPECT_EQ(stepCode::inputUnreadable, -4);
}

} // namespace
