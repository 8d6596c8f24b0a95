/* Preloaded beside the sanitizer runtime into client programs that load the sanitized token
 * module. The runtime of a program that was not built with it starts lazily, at the first call
 * it intercepts; in GnuTLS programs that is a malloc inside newlocale(), called by p11-kit's
 * library constructor with glibc's locale lock held for writing. At start the runtime looks up
 * "swift_demangle" and clears the failed lookup's message with dlerror(), which translates it
 * and so takes and releases that same lock: newlocale() then releases it a second time, the
 * lock is left with a reader count of -1, and p11-kit's freelocale() at exit waits forever.
 * Found here, the lookup succeeds and no message is made. The runtime calls this only for Swift
 * names ("_T..."), which it then leaves as they are. */
#include <stddef.h>

char* swift_demangle(const char* mangled, size_t length, char* output, size_t* outputLength,
                     unsigned flags) {
  (void)mangled;
  (void)length;
  (void)output;
  (void)outputLength;
  (void)flags;
  return NULL;
}
