/* Preloaded into the durk binary by the fault tests, it makes chosen calls fail the way a full
 * disk, a failing device or exhausted memory would. Each fault is chosen by an environment
 * variable; with none set, every call goes straight through.
 *
 *   FAULT_ALLOC_SIZE=N FAULT_ALLOC_NTH=K  the K-th anonymous mmap of N bytes fails: durk's
 *                                        buffers of the input's size come from it
 *   FAULT_PATH=P                          the stream faults below apply to the file P only
 *   FAULT_WRITE_SIZE=N                    fwrite of N bytes writes nothing
 *   FAULT_READ_SIZE=N                     fread of N bytes delivers only the first half
 *   FAULT_FLUSH=1                         fflush fails
 *   FAULT_CLOSE=1                         fclose closes the file but reports a failure
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static long setting(const char *name) {
  const char *text = getenv(name);
  return text != NULL ? atol(text) : -1;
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

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
  static void *(*real)(void *, size_t, int, int, int, off_t);
  if (real == NULL)
    resolve(&real, "mmap");
  if ((flags & MAP_ANONYMOUS) != 0 && failAllocation(length)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return real(address, length, protection, flags, fd, offset);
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
  return strcmp(target, path) == 0;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  static size_t (*real)(const void *, size_t, size_t, FILE *);
  if (real == NULL)
    resolve(&real, "fwrite");
  const long faultSize = setting("FAULT_WRITE_SIZE");
  if (faultSize >= 0 && size * count == (size_t)faultSize && onFaultPath(stream)) {
    errno = EIO;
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
  return real(data, size, count, stream);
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
  const int result = real(stream);
  if (fault) {
    errno = EIO;
    return EOF;
  }
  return result;
}
