/* An application that loads the token module (dlopen + C_GetFunctionList), uses it, and forks
 * children that end with exit(), the way a program written in C does.
 *
 *   qelt_token_fork_probe MODULE KEY_ID PARENT CHILD [SIGNERS TRIES BUS_PID]
 *
 * PARENT is what the parent does before it forks: "init" (C_Initialize), "list" (init, then the
 * slot, the token and its objects) or "sign" (list, then one signature with the private key whose
 * CKA_ID is the hex KEY_ID).
 * CHILD is what each child does: "exit" (exit(0) at once, the module untouched), "list"
 * (C_Initialize and the listing of its own) or "sign" (list, then one signature).
 * With SIGNERS > 0, that many threads of the parent sign in a loop, each on its own session, while
 * the parent forks TRIES children one after the other. With a BUS_PID, before each fork it stops
 * the session bus's daemon until every signer is blocked in the bus call of its signature's
 * notification, holding whatever that call holds, and lets the daemon go on as soon as the child
 * is forked. With BUS_PID 0 it forks wherever the signers are in their calls, 0.1 s to 1.75 s
 * apart, as an application forks whenever it needs to.
 *
 * Prints one line per child ("child N: exited S after T ms", "child N: signal S" or "child N:
 * killed after the bound"), the child's own lines ("child sign: RV"), and at the end "signatures:
 * OK FAILED" of the signer threads. Each child gets at most kChildBoundMs; one that is not done by
 * then is killed. The exit status is 0 when every child exited with 0 within its bound, 1 when
 * one did not, 2 when the parent's own steps failed. */
#include <dirent.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kChildBoundMs = 20000, kMaxSigners = 16 };

static CK_FUNCTION_LIST_PTR p11;
static CK_BYTE keyID[64];
static CK_ULONG keyIDLength;
static volatile int signersStop;

static long long nowMs(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void sleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

static int initialize(void) {
  CK_C_INITIALIZE_ARGS args;
  memset(&args, 0, sizeof args);
  args.flags = CKF_OS_LOCKING_OK;
  return p11->C_Initialize(&args) == CKR_OK;
}

/* The slot, the token, and every object of a new session; the session, or 0. */
static CK_SESSION_HANDLE listToken(void) {
  CK_SLOT_ID slot = 0;
  CK_ULONG slots = 1;
  CK_TOKEN_INFO info;
  CK_SESSION_HANDLE session = 0;
  CK_OBJECT_HANDLE objects[32];
  CK_ULONG found = 0;
  if (p11->C_GetSlotList(CK_TRUE, &slot, &slots) != CKR_OK || slots != 1) return 0;
  if (p11->C_GetTokenInfo(slot, &info) != CKR_OK) return 0;
  if (p11->C_OpenSession(slot, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) return 0;
  if (p11->C_FindObjectsInit(session, NULL, 0) != CKR_OK) return 0;
  if (p11->C_FindObjects(session, objects, 32, &found) != CKR_OK || found == 0) return 0;
  if (p11->C_FindObjectsFinal(session) != CKR_OK) return 0;
  return session;
}

static CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE session) {
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE templ[] = {{CKA_CLASS, &keyClass, sizeof keyClass}, {CKA_ID, keyID, keyIDLength}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  CK_ULONG found = 0;
  if (p11->C_FindObjectsInit(session, templ, 2) != CKR_OK) return CK_INVALID_HANDLE;
  if (p11->C_FindObjects(session, &key, 1, &found) != CKR_OK || found != 1) key = CK_INVALID_HANDLE;
  p11->C_FindObjectsFinal(session);
  return key;
}

/* One ECDSA signature of a 48-byte digest. */
static CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
  CK_MECHANISM mechanism = {CKM_ECDSA, NULL, 0};
  CK_BYTE digest[48];
  CK_BYTE signature[256];
  CK_ULONG length = sizeof signature;
  memset(digest, 0x5a, sizeof digest);
  CK_RV rv = p11->C_SignInit(session, &mechanism, key);
  if (rv != CKR_OK) return rv;
  return p11->C_Sign(session, digest, sizeof digest, signature, &length);
}

/* The child's steps; ends the child with exit(). */
static void runChild(const char* steps) {
  if (strcmp(steps, "exit") != 0) {
    CK_ULONG count = 0;
    /* The parent's initialisation is not the child's. */
    if (p11->C_GetSlotList(CK_TRUE, NULL, &count) != CKR_CRYPTOKI_NOT_INITIALIZED) exit(3);
    if (!initialize()) exit(4);
    CK_SESSION_HANDLE session = listToken();
    if (session == 0) exit(5);
    if (strcmp(steps, "sign") == 0) {
      CK_OBJECT_HANDLE key = privateKey(session);
      if (key == CK_INVALID_HANDLE) exit(6);
      printf("child sign: %lu\n", (unsigned long)sign(session, key));
    }
    if (p11->C_Finalize(NULL) != CKR_OK) exit(7);
  }
  fflush(stdout);
  exit(0);
}

/* True when every other thread of the process is sleeping (blocked in a call), as far as one look
 * at each of them tells. */
static int otherThreadsSleep(void) {
  char self[32];
  snprintf(self, sizeof self, "%ld", (long)syscall(SYS_gettid));
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == NULL) return 1;
  int sleeping = 1;
  for (struct dirent* task = readdir(tasks); sleeping && task != NULL; task = readdir(tasks)) {
    if (task->d_name[0] == '.' || strcmp(task->d_name, self) == 0) continue;
    char path[300];
    char line[512];
    snprintf(path, sizeof path, "/proc/self/task/%s/stat", task->d_name);
    FILE* stat = fopen(path, "r");
    if (stat == NULL) continue; /* ended meanwhile */
    if (fgets(line, sizeof line, stat) != NULL) {
      const char* end = strrchr(line, ')'); /* the state follows the command name */
      if (end != NULL && end[1] == ' ' && end[2] != 'S') sleeping = 0;
    }
    fclose(stat);
  }
  closedir(tasks);
  return sleeping;
}

/* Waits (at most two seconds, less than a bus call may wait for its answer) until every other
 * thread has been blocked for three looks in a row. Then the signers wait in their bus calls, and
 * no thread is inside the memory allocator or another library's short critical section: a lock
 * held there at the fork would stay held for ever in the child whatever the module does (the
 * sanitizer runtime's allocator, unlike glibc's, keeps its locks across a fork). 1 when that
 * moment came. */
static int waitForOtherThreadsToBlock(void) {
  const long long deadline = nowMs() + 2000;
  for (int looks = 0; nowMs() < deadline; sleepMs(20)) {
    looks = otherThreadsSleep() ? looks + 1 : 0;
    if (looks == 3) return 1;
  }
  return 0;
}

/* Forks one child for `steps` and waits for it within the bound; 1 when it exited with 0. The
 * stopped bus daemon `busPid` (when > 0) goes on once the child is forked. */
static int forkChild(int number, const char* steps, pid_t busPid) {
  fflush(stdout);
  const pid_t child = fork();
  if (busPid > 0 && child != 0) kill(busPid, SIGCONT);
  if (child < 0) return 0;
  if (child == 0) runChild(steps);
  const long long forked = nowMs();
  const long long deadline = forked + kChildBoundMs;
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && nowMs() < deadline) sleepMs(10);
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    printf("child %d: killed after the bound\n", number);
    return 0;
  }
  if (WIFSIGNALED(status)) {
    printf("child %d: signal %d\n", number, WTERMSIG(status));
    return 0;
  }
  printf("child %d: exited %d after %lld ms\n", number, WEXITSTATUS(status), nowMs() - forked);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Signer {
  pthread_t thread;
  int ok;
  int failed;
};

static void* signLoop(void* argument) {
  struct Signer* signer = argument;
  CK_SESSION_HANDLE session = 0;
  if (p11->C_OpenSession(1, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) return NULL;
  const CK_OBJECT_HANDLE key = privateKey(session);
  while (!signersStop) {
    if (key != CK_INVALID_HANDLE && sign(session, key) == CKR_OK)
      ++signer->ok;
    else
      ++signer->failed;
  }
  p11->C_CloseSession(session);
  return NULL;
}

static int parseHex(const char* text) {
  const size_t length = strlen(text);
  if (length % 2 != 0 || length / 2 > sizeof keyID) return 0;
  for (size_t i = 0; i < length / 2; ++i) {
    unsigned value = 0;
    if (sscanf(text + 2 * i, "%2x", &value) != 1) return 0;
    keyID[i] = (CK_BYTE)value;
  }
  keyIDLength = length / 2;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 8) return 2;
  const char* parent = argv[3];
  const char* child = argv[4];
  const int signers = argc == 8 ? atoi(argv[5]) : 0;
  const int tries = argc == 8 ? atoi(argv[6]) : 1;
  const pid_t busPid = argc == 8 ? (pid_t)atoi(argv[7]) : 0;
  if (!parseHex(argv[2]) || signers < 0 || signers > kMaxSigners || tries < 1) return 2;

  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return 2;
  CK_C_GetFunctionList getList = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
  if (getList == NULL || getList(&p11) != CKR_OK || !initialize()) return 2;
  if (strcmp(parent, "init") != 0) {
    const CK_SESSION_HANDLE session = listToken();
    if (session == 0) return 2;
    if (strcmp(parent, "sign") == 0 && sign(session, privateKey(session)) != CKR_OK) return 2;
  }

  struct Signer threads[kMaxSigners];
  memset(threads, 0, sizeof threads);
  for (int i = 0; i < signers; ++i)
    if (pthread_create(&threads[i].thread, NULL, signLoop, &threads[i]) != 0) return 2;
  if (signers > 0) sleepMs(1000); /* every signer busy before the first fork */

  int allExited = 1;
  for (int i = 1; i <= tries; ++i) {
    if (signers > 0 && busPid > 0) {
      sleepMs(50 + (i * 73) % 250); /* at another point of the signers' calls */
      kill(busPid, SIGSTOP);
      if (!waitForOtherThreadsToBlock())
        printf("fork %d: no moment with every signer blocked\n", i);
    } else if (signers > 0) {
      sleepMs(100 + (i * 577) % 1650); /* spread over the signers' calls */
    } else {
      /* After the parent's own steps: the REST library's workers may still be ending the last
       * call's work, which is not what these children are about. */
      waitForOtherThreadsToBlock();
    }
    allExited &= forkChild(i, child, busPid);
  }

  signersStop = 1;
  int ok = 0, failed = 0;
  for (int i = 0; i < signers; ++i) {
    pthread_join(threads[i].thread, NULL);
    ok += threads[i].ok;
    failed += threads[i].failed;
  }
  printf("signatures: %d %d\n", ok, failed);
  fflush(stdout);
  return allExited ? 0 : 1;
}
