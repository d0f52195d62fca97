// The POSIX side of the platform interface: Linux, and anything with POSIX.1-2008 files and
// mmap with MAP_ANONYMOUS, which every such system has and POSIX names since its 2024 edition.
// What is Linux's own (huge pages) stays behind its #ifdef.
#include "platform.h"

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

void prepareOutput() {
  signal(SIGPIPE, SIG_IGN);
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

// Opened without O_TRUNC and without blocking (a FIFO would wait for a reader, a serial line
// for its carrier), then looked at: only a regular file that is not the input is truncated.
FILE *createFile(const char *name, FILE *input) {
  const int fd = open(name, O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0)
    return nullptr;
  struct stat output {};
  struct stat source {};
  const bool refused = fstat(fd, &output) != 0 || !S_ISREG(output.st_mode) ||
                       (input != nullptr && fstat(fileno(input), &source) == 0 &&
                        output.st_dev == source.st_dev && output.st_ino == source.st_ino);
  const int flags = fcntl(fd, F_GETFL);
  if (refused || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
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
