/* Preloaded into the durk binary by the fault tests, it makes chosen calls fail the way a full
 * disk, a failing device or exhausted memory would, and can record what durk opens. Each fault
 * is chosen by an environment variable; with none set, every call goes straight through.
 *
 *   FAULT_ALLOC_SIZE=N FAULT_ALLOC_NTH=K  the K-th anonymous mmap of N bytes fails: durk's
 *                                        buffers of the input's size come from it
 *   FAULT_PATH=P                          the stream faults below apply to the file P only;
 *                                        P ending in '*': to every file whose path starts
 *                                        with the rest (durk's temporary images: DIR/.durk-*)
 *   FAULT_WRITE_SIZE=N                    fwrite of N bytes writes nothing
 *   FAULT_WRITE_ERRNO=E                   ... and leaves errno E (EIO unless set; 0: no reason)
 *   FAULT_READ_SIZE=N                     fread of N bytes delivers only the first half
 *   FAULT_READ_FROM=N                     reads fail from offset N on, as on a bad sector: fread
 *                                        delivers the bytes before N, then sets the stream's
 *                                        error indicator
 *   FAULT_SEEK_NTH=K                      the K-th fseeko fails, every one for K=0
 *   FAULT_FLUSH=1                         fflush fails
 *   FAULT_CLOSE=1                         fclose closes the file but reports a failure
 *   FAULT_CLOSE_ERRNO=E                   fclose succeeds and leaves errno E, as a call that
 *                                        succeeds may
 *   FAULT_OPEN_LOG=L                      every path given to open or fopen is added to the
 *                                        file L, one line each
 *   FAULT_SIGNAL=S FAULT_SIGNAL_NTH=K     the K-th fwrite to a file of FAULT_PATH raises the
 *                                        signal S first, as a user or another program would
 *                                        part way through an image
 *   FAULT_SWAP_ON=T FAULT_SWAP_NTH=K      right before the K-th open (open or fopen) of a path
 *   FAULT_SWAP_FROM=A FAULT_SWAP_TO=B      matching T (a path, or a prefix ending in '*'; several
 *                                        joined by '|'), A is renamed to B, as another program
 *                                        changing names at that moment would; K is 1 unless set
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static long setting(const char *name) {
  const char *text = getenv(name);
  return text != NULL ? strtol(text, NULL, 10) : -1;
}

static int failAllocation(size_t size) {
  static long seen = 0;
  const long faultSize = setting("FAULT_ALLOC_SIZE");
  if (faultSize < 0 || size != (size_t)faultSize)
    return 0;
  return ++seen == setting("FAULT_ALLOC_NTH");
}

/* Stores the next definition of name, the C library's, in the function pointer at slot. */
static void resolve(void *slot, const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  memcpy(slot, &symbol, sizeof symbol);
}

typedef void *(*MapFunction)(void *, size_t, int, int, int, off_t);

static void *mapOrFail(MapFunction real, void *address, size_t length, int protection, int flags,
                       int fd, off_t offset) {
  if ((flags & MAP_ANONYMOUS) != 0 && failAllocation(length)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(address, length, protection, flags, fd, offset);
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  static MapFunction real;
  if (real == NULL)
    resolve(&real, "mmap");
  return mapOrFail(real, address, length, protection, flags, fd, offset);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  static MapFunction real;
  if (real == NULL)
    resolve(&real, "mmap64");
  return mapOrFail(real, address, length, protection, flags, fd, offset);
}

/* Whether path matches one of the patterns of T: a path, or a prefix ending in '*'. */
static int matches(const char *patterns, const char *path) {
  const char *start = patterns;
  while (*start != '\0') {
    const char *end = strchr(start, '|');
    const size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
    if (length > 0 && start[length - 1] == '*') {
      if (strncmp(path, start, length - 1) == 0)
        return 1;
    } else if (strlen(path) == length && strncmp(path, start, length) == 0) {
      return 1;
    }
    start += length;
    if (*start == '|')
      ++start;
  }
  return 0;
}

/* The rename of FAULT_SWAP_FROM to FAULT_SWAP_TO, before the chosen open. */
static void swapBeforeOpen(const char *path) {
  static long seen = 0;
  const char *on = getenv("FAULT_SWAP_ON");
  if (on == NULL || path == NULL || !matches(on, path))
    return;
  const long nth = setting("FAULT_SWAP_NTH");
  if (++seen != (nth > 0 ? nth : 1))
    return;
  const int saved = errno;
  if (rename(getenv("FAULT_SWAP_FROM"), getenv("FAULT_SWAP_TO")) != 0)
    abort(); /* the test set it up wrong */
  errno = saved;
}

/* Adds path to the open log, through the system call itself, which nothing here wraps. */
static void logOpen(const char *path) {
  const char *log = getenv("FAULT_OPEN_LOG");
  if (log == NULL || path == NULL)
    return;
  const int saved = errno;
  const int fd =
      (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const size_t length = strlen(path);
    if (write(fd, path, length) != (ssize_t)length || write(fd, "\n", 1) != 1)
      abort();
    close(fd);
  }
  errno = saved;
}

typedef int (*OpenFunction)(const char *, int, ...);

static int openLogged(const char *name, OpenFunction *real, const char *path, int flags,
                      mode_t mode) {
  if (*real == NULL)
    resolve(real, name);
  logOpen(path);
  swapBeforeOpen(path);
  return (*real)(path, flags, mode);
}

int open(const char *path, int flags, ...) {
  static OpenFunction real;
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openLogged("open", &real, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  static OpenFunction real;
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  return openLogged("open64", &real, path, flags, mode);
}

typedef FILE *(*FopenFunction)(const char *, const char *);

FILE *fopen(const char *path, const char *mode) {
  static FopenFunction real;
  if (real == NULL)
    resolve(&real, "fopen");
  logOpen(path);
  swapBeforeOpen(path);
  return real(path, mode);
}

FILE *fopen64(const char *path, const char *mode) {
  static FopenFunction real;
  if (real == NULL)
    resolve(&real, "fopen64");
  logOpen(path);
  swapBeforeOpen(path);
  return real(path, mode);
}

/* Whether stream is open on the file that FAULT_PATH names. */
static int onFaultPath(FILE *stream) {
  const char *path = getenv("FAULT_PATH");
  char link[64];
  char target[PATH_MAX];
  if (path == NULL || stream == NULL)
    return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0)
    return 0;
  target[length] = '\0';
  const size_t prefix = strlen(path);
  if (prefix > 0 && path[prefix - 1] == '*')
    return strncmp(target, path, prefix - 1) == 0;
  return strcmp(target, path) == 0;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static size_t (*real)(const void *, size_t, size_t, FILE *);
  if (real == NULL)
    resolve(&real, "fwrite");
  static long writes = 0;
  const long signalNumber = setting("FAULT_SIGNAL");
  if (signalNumber > 0 && onFaultPath(stream) && ++writes == setting("FAULT_SIGNAL_NTH"))
    raise((int)signalNumber);
  const long faultSize = setting("FAULT_WRITE_SIZE");
  if (faultSize >= 0 && size * count == (size_t)faultSize && onFaultPath(stream)) {
    const long error = setting("FAULT_WRITE_ERRNO");
    errno = error >= 0 ? (int)error : EIO;
    return 0;
  }
  return real(data, size, count, stream);
}

size_t fread(void *data, size_t size, size_t count, FILE *stream) {
  static size_t (*real)(void *, size_t, size_t, FILE *);
  if (real == NULL)
    resolve(&real, "fread");
  const long faultSize = setting("FAULT_READ_SIZE");
  if (faultSize > 1 && size == 1 && count == (size_t)faultSize && onFaultPath(stream))
    count /= 2;
  const long failFrom = setting("FAULT_READ_FROM");
  struct stat info;
  /* Only where the file has bytes: a read at its end finds the end, as on a real disk. */
  if (failFrom >= 0 && size == 1 && onFaultPath(stream) && fstat(fileno(stream), &info) == 0 &&
      failFrom < info.st_size) {
    const off_t at = ftello(stream);
    const size_t before = at < failFrom ? (size_t)(failFrom - at) : 0;
    if (count > before) {
      const size_t got = before > 0 ? real(data, 1, before, stream) : 0;
      stream->_flags |= _IO_ERR_SEEN; /* the stream's error indicator, as a failed read sets it */
      errno = EIO;
      return got;
    }
  }
  return real(data, size, count, stream);
}

typedef int (*SeekFunction)(FILE *, off_t, int);

static int seekOrFail(SeekFunction real, FILE *stream, off_t offset, int whence) {
  static long seen = 0;
  const long nth = setting("FAULT_SEEK_NTH");
  if (nth >= 0 && onFaultPath(stream) && (++seen == nth || nth == 0)) {
    errno = EIO;
    return -1;
  }
  return real(stream, offset, whence);
}

int fseeko(FILE *stream, off_t offset, int whence) {
  static SeekFunction real;
  if (real == NULL)
    resolve(&real, "fseeko");
  return seekOrFail(real, stream, offset, whence);
}

int fseeko64(FILE *stream, off_t offset, int whence) {
  static SeekFunction real;
  if (real == NULL)
    resolve(&real, "fseeko64");
  return seekOrFail(real, stream, offset, whence);
}

int fflush(FILE *stream) {
  static int (*real)(FILE *);
  if (real == NULL)
    resolve(&real, "fflush");
  const int result = real(stream);
  if (setting("FAULT_FLUSH") == 1 && onFaultPath(stream)) {
    errno = EIO;
    return EOF;
  }
  return result;
}

int fclose(FILE *stream) {
  static int (*real)(FILE *);
  if (real == NULL)
    resolve(&real, "fclose");
  const int fault = setting("FAULT_CLOSE") == 1 && onFaultPath(stream);
  const long leftError = onFaultPath(stream) ? setting("FAULT_CLOSE_ERRNO") : -1;
  const int result = real(stream);
  if (fault) {
    errno = EIO;
    return EOF;
  }
  if (result == 0 && leftError >= 0)
    errno = (int)leftError;
  return result;
}
