// Boots a Game Boy Advance image on the mGBA core, without a BIOS, runs it frame by frame and
// prints a hash of every frame's screen; chosen frames are also written as PNG files.
//
//   gba_screen IMAGE FRAMES [FRAME=FILE.png ...]
//
// Prints one line per frame, from 1 to FRAMES: the frame's number and the 64-bit FNV-1a hash
// of its pixels as 8-bit red, green and blue, row by row. Exit status 0, or 1 with a message
// on standard error.
#include <mgba-util/vfs.h>
#include <mgba/core/core.h>
#include <mgba/core/log.h>
#include <png.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The core's messages would bury the hashes; it has nothing to say that the hashes do not.
void quiet(mLogger *, int, mLogLevel, const char *, va_list) {}

struct Screen {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb; // 3 bytes a pixel, row by row

  void take(const std::vector<color_t> &pixels) {
    rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
      const uint32_t pixel = pixels[i]; // 8 bits each: red lowest, then green, then blue
      rgb[3 * i] = static_cast<unsigned char>(pixel);
      rgb[3 * i + 1] = static_cast<unsigned char>(pixel >> 8);
      rgb[3 * i + 2] = static_cast<unsigned char>(pixel >> 16);
    }
  }

  uint64_t hash() const {
    uint64_t value = 0xcbf29ce484222325u;
    for (const unsigned char byte : rgb)
      value = (value ^ byte) * 0x100000001b3u;
    return value;
  }

  bool writePng(const char *path) const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) != 0;
  }
};

int fail(const std::string &text) {
  fprintf(stderr, "gba_screen: %s\n", text.c_str());
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    return fail("usage: gba_screen IMAGE FRAMES [FRAME=FILE.png ...]");
  const long frames = strtol(argv[2], nullptr, 10);
  if (frames < 1)
    return fail("FRAMES must be 1 or more");
  std::map<long, std::string> pictures;
  for (int i = 3; i < argc; ++i) {
    char *rest = nullptr;
    const long frame = strtol(argv[i], &rest, 10);
    if (frame < 1 || frame > frames || *rest != '=' || rest[1] == '\0')
      return fail(std::string("not FRAME=FILE.png with FRAME from 1 to FRAMES: ") + argv[i]);
    pictures[frame] = rest + 1;
  }

  mLogger logger{};
  logger.log = quiet;
  mLogSetDefaultLogger(&logger);

  VFile *rom = VFileOpen(argv[1], O_RDONLY);
  if (rom == nullptr)
    return fail(std::string("cannot open ") + argv[1]);
  mCore *core = mCoreCreate(mPLATFORM_GBA);
  if (core == nullptr || !core->init(core)) {
    rom->close(rom);
    return fail("cannot start the Game Boy Advance core");
  }
  mCoreInitConfig(core, nullptr);
  Screen screen;
  core->desiredVideoDimensions(core, &screen.width, &screen.height);
  std::vector<color_t> pixels(size_t(screen.width) * screen.height);
  core->setVideoBuffer(core, pixels.data(), screen.width);
  if (!core->loadROM(core, rom)) { // the core owns rom from here on
    core->deinit(core);
    return fail(std::string("not a Game Boy Advance image: ") + argv[1]);
  }
  core->reset(core); // with no BIOS loaded, the core starts at the entry branch

  int status = 0;
  for (long frame = 1; frame <= frames; ++frame) {
    core->runFrame(core);
    screen.take(pixels);
    printf("%ld %016llx\n", frame, static_cast<unsigned long long>(screen.hash()));
    const auto picture = pictures.find(frame);
    if (picture != pictures.end() && !screen.writePng(picture->second.c_str()))
      status = fail("cannot write " + picture->second);
  }
  mCoreConfigDeinit(&core->config);
  core->deinit(core);
  return status;
}
