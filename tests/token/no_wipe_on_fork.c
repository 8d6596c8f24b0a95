/* Preloaded into a program to play a kernel that cannot wipe a page on fork: madvise() refuses
 * MADV_WIPEONFORK as such a kernel does, and passes every other advice on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <sys/mman.h>

int madvise(void* address, size_t length, int advice) {
  if (advice == MADV_WIPEONFORK) {
    errno = EINVAL;
    return -1;
  }
  int (*real)(void*, size_t, int) = (int (*)(void*, size_t, int))dlsym(RTLD_NEXT, "madvise");
  return real != NULL ? real(address, length, advice) : (errno = ENOSYS, -1);
}
