// The POSIX side of the platform interface: Linux, and anything with POSIX.1-2008 files and
// mmap with MAP_ANONYMOUS, which every such system has and POSIX names since its 2024 edition.
// What is Linux's own (huge pages) stays behind its #ifdef.
#include "platform.h"
#include "run_outputs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

namespace platform {

// The shell has expanded any wildcards already, and names are bytes, taken as they stand.
std::vector<std::string> fileArguments(int argc, char **argv) {
  return {argv + (argc > 0 ? 1 : 0), argv + argc};
}

namespace {

// A file: its device and its number there.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId &) const = default;
};

FileId idOf(const struct stat &info) {
  return {info.st_dev, info.st_ino};
}

RunOutputs<FileId> runOutputs;
// The files the run's arguments name, as they were when it started.
std::vector<FileId> runInputs;

// The image in progress: its temporary file and the name it is to take. tempPath is what the
// signal handler removes; it points into temp while the file exists, and is null otherwise.
// Signals are blocked while either changes.
struct Pending {
  std::string temp;
  std::string name;
  FileId id;
  FILE *file = nullptr;
};
Pending pending;
const char *volatile tempPath = nullptr;

// The signals that end durk part way: each removes the image in progress first.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onEndingSignal(int number) {
  const char *temp = tempPath;
  if (temp != nullptr)
    unlink(temp);
  // The handler was reset to the default as it was called: raised again, the signal ends durk
  // as it would have, with its usual status, once this handler returns.
  raise(number);
}

// Blocks the ending signals while it lives, so that the temporary file and tempPath change
// together.
struct SignalsHeld {
  sigset_t before{};
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int number : endingSignals)
      sigaddset(&held, number);
    sigprocmask(SIG_BLOCK, &held, &before);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// Whether path still leads to the file id, without following a link at its last part.
bool leadsTo(const std::string &path, const FileId &id) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && idOf(info) == id;
}

bool isRunInput(const FileId &id) {
  for (const FileId &input : runInputs)
    if (input == id)
      return true;
  return false;
}

// Whether name, its folders followed, leads to one of the run's inputs now.
bool leadsToInput(const char *name) {
  struct stat info {};
  return lstat(name, &info) == 0 && isRunInput(idOf(info));
}

// Whether the file at name may be replaced by an image: nothing there, or a regular file of this
// one name that is neither an input nor an earlier output of the run under a name that still
// leads to it. The folders of name are followed, its last part is not.
bool mayReplace(const char *name, FILE *input) {
  struct stat info {};
  if (lstat(name, &info) != 0)
    return errno == ENOENT;
  const FileId id = idOf(info);
  struct stat source {};
  const bool isInput =
      (input != nullptr && fstat(fileno(input), &source) == 0 && idOf(source) == id) ||
      isRunInput(id);
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && !isInput &&
         !runOutputs.writtenAsAnother(id, name, leadsTo);
}

// A name for a new file in name's folder that no one else uses: ".durk-" and a number drawn from
// the process, the time and a count. Short, so that it fits wherever name does.
std::string temporaryName(const char *name) {
  static unsigned counter = 0;
  const char *slash = strrchr(name, '/');
  const std::string folder(name, slash != nullptr ? size_t(slash - name) + 1 : 0);
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t mixed = (uint64_t(getpid()) << 40) ^ (uint64_t(now.tv_nsec) << 8) ^
                         (uint64_t(now.tv_sec) << 20) ^ (uint64_t(++counter) * 0x9E3779B97F4A7C15u);
  char part[32];
  snprintf(part, sizeof part, ".durk-%016llx", static_cast<unsigned long long>(mixed));
  return folder + part;
}

} // namespace

void prepareOutputs(const std::vector<std::string> &inputs) {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (const int number : endingSignals) {
    struct sigaction action {};
    // A signal ignored by whoever started durk (nohup) stays ignored.
    if (sigaction(number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
      continue;
    action = {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    for (const int other : endingSignals)
      sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(number, &action, nullptr);
  }
  for (const std::string &input : inputs) {
    struct stat info {};
    if (stat(input.c_str(), &info) == 0)
      runInputs.push_back(idOf(info));
  }
  runOutputs.keeping = true;
}

bool writeOutput(const char *text, size_t length) {
  errno = 0;
  return fwrite(text, 1, length, stdout) == length;
}

bool flushOutput() {
  errno = 0;
  return fflush(stdout) == 0;
}

std::string failureReason() {
  return errno != 0 ? strerror(errno) : "";
}

void holdWindow() {}

// A device is never opened (opening some has effects of its own); the descriptor is opened
// non-blocking, so that a FIFO put in the file's place meanwhile is refused rather than waited
// on; nothing is read before the check.
FILE *openRegularFile(const char *path, FileStamp &stamp) {
  struct stat info {};
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  stamp = {uint64_t(info.st_dev), uint64_t(info.st_ino), uint64_t(info.st_size),
           int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
  return file;
}

// What is at name is looked at first: a link or a FIFO there is refused as it stands. The image
// itself goes into a new file of durk's own beside it, which nothing else can have opened or
// linked to, so that whatever is put at name meanwhile is replaced by the rename, never written
// through.
FILE *createFile(const char *name, FILE *input) {
  if (pending.file != nullptr || !mayReplace(name, input))
    return nullptr;
  int fd = -1;
  {
    const SignalsHeld held;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      pending.temp = temporaryName(name);
      fd = open(pending.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0666);
      if (fd < 0 && errno != EEXIST)
        break;
    }
    if (fd >= 0)
      tempPath = pending.temp.c_str();
  }
  if (fd < 0)
    return nullptr;
  struct stat info {};
  FILE *file = fstat(fd, &info) == 0 ? fdopen(fd, "wb+") : nullptr;
  if (file == nullptr) {
    const SignalsHeld held;
    close(fd);
    unlink(pending.temp.c_str());
    tempPath = nullptr;
    return nullptr;
  }
  pending.name = name;
  pending.id = idOf(info);
  pending.file = file;
  return file;
}

Placed finishFile(FILE *file, bool keep) {
  if (file == nullptr || file != pending.file)
    return Placed::failed;
  pending.file = nullptr;
  const bool closed = fclose(file) == 0;
  // Looked at once more: an input moved to name since the image was started keeps its name.
  // Anything else there now (a link, a FIFO) is a name the rename replaces.
  Placed placed = keep && closed ? Placed::yes : Placed::failed;
  if (placed == Placed::yes && leadsToInput(pending.name.c_str()))
    placed = Placed::refused;
  const SignalsHeld held;
  if (placed == Placed::yes && rename(pending.temp.c_str(), pending.name.c_str()) != 0)
    placed = Placed::failed;
  if (placed != Placed::yes)
    unlink(pending.temp.c_str());
  tempPath = nullptr;
  if (placed == Placed::yes)
    runOutputs.add(pending.id, pending.name.c_str());
  if (!keep)
    return closed ? Placed::yes : Placed::failed;
  return placed;
}

// Straight from the kernel: its pages are zeroed only when first touched, and reading an
// untouched page copies nothing. The C library's allocator would serve a buffer of the size
// just released from memory that it must clear again. Where the buffer is only read, or wholly
// written, huge pages fault once in every 2 MiB rather than in every 4 KiB; a huge page only
// partly written would be cleared in vain, hence hugeSpan.
void *zeroedBuffer(size_t size, size_t hugeSpan) {
  void *buffer = mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED)
    return nullptr;
#ifdef MADV_HUGEPAGE
  constexpr size_t hugePage = size_t(2) << 20;
  hugeSpan = hugeSpan < size ? hugeSpan : size;
  if (hugeSpan >= hugePage)
    madvise(buffer, hugeSpan / hugePage * hugePage, MADV_HUGEPAGE); // only a hint
#else
  (void)hugeSpan;
#endif
  return buffer;
}

void releaseBuffer(void *buffer, size_t size) {
  munmap(buffer, size == 0 ? 1 : size);
}

bool seekTo(FILE *file, uint64_t offset) {
  return offset <= uint64_t(INT64_MAX) && fseeko(file, off_t(offset), SEEK_SET) == 0;
}

bool seekToEnd(FILE *file) {
  return fseeko(file, 0, SEEK_END) == 0;
}

int64_t positionOf(FILE *file) {
  return int64_t(ftello(file));
}

} // namespace platform
