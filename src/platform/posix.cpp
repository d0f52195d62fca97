// The POSIX side of the platform interface: Linux, and anything with POSIX.1-2008 files and
// mmap with MAP_ANONYMOUS, which every such system has and POSIX names since its 2024 edition.
// What is Linux's own (huge pages) stays behind its #ifdef.
#include "platform.h"
#include "run_outputs.h"

#include <cerrno>
#include <csignal>
#include <cstring>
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

} // namespace

void prepareOutputs() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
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
FILE *openRegularFile(const char *path) {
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
  if (file == nullptr)
    close(fd);
  return file;
}

// Only a new name or a regular file of one name is opened; it is opened without O_TRUNC, without
// following a symbolic link and without blocking (a FIFO would wait for a reader, a serial line
// for its carrier), then looked at again: only a regular file of one name, not the input and not
// an earlier output of the run, is truncated.
FILE *createFile(const char *name, FILE *input) {
  struct stat output {};
  if (lstat(name, &output) == 0 ? !S_ISREG(output.st_mode) || output.st_nlink != 1
                                : errno != ENOENT)
    return nullptr;
  const int fd =
      open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  struct stat source {};
  const bool opened = fstat(fd, &output) == 0;
  const FileId id = idOf(output);
  const bool refused =
      !opened || !S_ISREG(output.st_mode) || output.st_nlink != 1 ||
      (input != nullptr && fstat(fileno(input), &source) == 0 && id == idOf(source)) ||
      runOutputs.writtenAsAnother(id, name);
  const int flags = fcntl(fd, F_GETFL);
  if (refused || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  runOutputs.add(id, name);
  FILE *file = fdopen(fd, "wb+");
  if (file == nullptr)
    close(fd);
  return file;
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
