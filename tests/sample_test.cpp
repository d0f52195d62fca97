// The bundled sample cartridge: it is what its sources build to, DURK takes it apart as it
// should, and the image DURK writes boots into the same intro on a real Game Boy Advance core.
#include "extract/intro_extractor.h"
#include "support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

fs::path sampleDir() {
  return SAMPLE_DIR;
}

// The sample: a 256 KiB cartridge with a 144-byte intro 4 KiB before its end, 0xFF behind it.
constexpr uint32_t sampleSize = 262144;
constexpr uint32_t introOffset = 0x3F000;
constexpr int32_t introLength = 145; // the intro and the first byte of the padding

TEST(SampleTest, CommittedImagesAreWhatTheSourcesBuild) {
  const fs::path built = SAMPLE_BUILT_DIR;
  if (built.empty())
    GTEST_SKIP() << "the ARM cross assembler is missing: install binutils-arm-none-eabi";
  for (const char *image : {"game.gba", "game-only.gba"}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(readFile(built / image), readFile(sampleDir() / image));
  }
}

TEST(SampleTest, DurkExtractsTheIntroAndSeesNoneInTheGameAlone) {
  TempDir dir;
  fs::copy_file(sampleDir() / "game.gba", dir / "game.gba");
  fs::copy_file(sampleDir() / "game-only.gba", dir / "game-only.gba");
  const ProgramRun run = runDurk({"game.gba", "game-only.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out,
            banner() +
                report("game.gba", sampleSize, 0x0803F000, 0x08000010, introOffset, introLength) +
                message(resultCode::written, "game.gba") +
                report("game-only.gba", sampleSize, 0x080000C0, 0x0A800C0C, 192, 77) +
                message(resultCode::noIntro, "game-only.gba"));
  EXPECT_EQ(readFile(dir / "durk-game.gba"),
            expectedImage(readFile(dir / "game.gba"), introOffset, introLength));
  EXPECT_FALSE(fs::exists(dir / "durk-game-only.gba"));
}

// The hash of every screen from the first frame to the last, as gba_screen prints them;
// pictures are FRAME=FILE.png arguments.
std::vector<std::string> screens(const fs::path &image, int frames,
                                 const std::vector<std::string> &pictures = {}) {
  std::vector<std::string> args = {image.string(), std::to_string(frames)};
  args.insert(args.end(), pictures.begin(), pictures.end());
  const ProgramRun run = runProgram(EMULATOR_BINARY, args, image.parent_path());
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> hashes;
  std::istringstream lines(run.out);
  std::string line;
  for (int frame = 1; std::getline(lines, line); ++frame) {
    const std::string number = std::to_string(frame) + " ";
    EXPECT_EQ(line.rfind(number, 0), 0u) << line;
    hashes.push_back(line.substr(number.size()));
  }
  EXPECT_EQ(hashes.size(), size_t(frames)) << image;
  hashes.resize(size_t(frames));
  return hashes;
}

TEST(BootTest, ExtractedImageBootsIntoTheSameIntroAndNoGame) {
  if (std::string(EMULATOR_BINARY).empty())
    GTEST_SKIP() << "the Game Boy Advance core is missing: install libmgba-dev libpng-dev";
  TempDir dir;
  fs::copy_file(sampleDir() / "game.gba", dir / "game.gba");
  fs::copy_file(sampleDir() / "game-only.gba", dir / "game-only.gba");
  const ProgramRun run = runDurk({"game.gba"}, dir.path);
  expectClean(run);
  ASSERT_EQ(run.out,
            banner() +
                report("game.gba", sampleSize, 0x0803F000, 0x08000010, introOffset, introLength) +
                message(resultCode::written, "game.gba"));

  // The intro shows its screen for sixty frames, then hands over to the game; frame 150 shows
  // what comes after it. The pictures are the ones doc/testing.md shows.
  const fs::path pictures = SCREENS_DIR;
  fs::create_directories(pictures);
  constexpr int frames = 150;
  constexpr int introFrames = 60;
  const auto original = screens(dir / "game.gba", frames,
                                {"30=" + (pictures / "intro-original.png").string(),
                                 "150=" + (pictures / "game-original.png").string()});
  const auto extracted =
      screens(dir / "durk-game.gba", frames, {"30=" + (pictures / "intro-extracted.png").string()});
  const auto gameAlone = screens(dir / "game-only.gba", frames);

  for (int frame = 1; frame <= introFrames; ++frame)
    EXPECT_EQ(extracted[frame - 1], original[frame - 1]) << "frame " << frame;
  const std::string &introScreen = original[29];
  const std::string &gameScreen = gameAlone[frames - 1];
  EXPECT_NE(introScreen, gameScreen);
  EXPECT_NE(introScreen, original[0]) << "the intro draws its screen";
  EXPECT_EQ(original[frames - 1], gameScreen) << "the intro hands over to the game";
  EXPECT_NE(extracted[frames - 1], gameScreen) << "nothing of the game is left to hand over to";
  for (const char *picture : {"intro-original.png", "intro-extracted.png", "game-original.png"})
    EXPECT_GT(fs::file_size(pictures / picture), 0u) << picture;
}

} // namespace
