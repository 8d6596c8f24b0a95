/* An application that loads the token module (dlopen + C_GetFunctionList), uses it, and forks
 * children that end with exit(), the way a program written in C does.
 *
 *   qelt_token_fork_probe MODULE KEY_ID PARENT CHILD [SIGNERS TRIES BUS_PID [OPTION...]]
 *
 * PARENT is what the parent does before it forks: "init" (C_Initialize), "list" (init, then the
 * slot, the token and its objects) or "sign" (list, then one signature with the private key whose
 * CKA_ID is the hex KEY_ID).
 * CHILD is what each child does: "exit" (exit(0) at once, the module untouched), "finalize" (a
 * lone C_Finalize, the parent's initialisation not being the child's, then exit(0)), "list"
 * (C_Initialize and the listing of its own, then C_Finalize) or "sign" (list, then one signature,
 * then C_Finalize). A comma-separated list of these ("sign,exit") is taken in turn by the
 * children.
 * With SIGNERS > 0, that many threads of the parent sign in a loop, each on its own session, while
 * the parent forks TRIES children one after the other. With a BUS_PID, before each fork it stops
 * the session bus's daemon until every signer is blocked in the bus call of its signature's
 * notification, holding whatever that call holds, and lets the daemon go on as soon as the child
 * is forked. With BUS_PID 0 it forks wherever the signers are in their calls, 0.1 s to 1.75 s
 * apart, as an application forks whenever it needs to.
 * OPTIONs ("burst" and "clock" with BUS_PID 0 only):
 *   burst      the children come in bursts of kBurst, each 0 to 20 ms after the one before, the
 *              burst's children running side by side; the next burst once they all ended. The
 *              first burst starts with the signers, while they make their first calls
 *   browse     between two signatures each signer also lists the token (as CHILD "list" does,
 *              in a session it closes after) and reads its objects' attributes, as an
 *              application looking for its certificate does
 *   nosign     the signer threads only list and read attributes (with browse), never signing:
 *              a host that has not signed yet
 *   clock      one more thread of the parent converts the time in a loop with the C library's
 *              gmtime_r, localtime_r and mktime
 *   _exit      the children end with _exit() instead of exit()
 *   timed      prints how long each of the parent's own steps took: "parent init: MS", "parent
 *              list: MS", "parent sign: MS" (one line each, in milliseconds)
 *   samepid    each child makes a pid namespace of its own and forks a grandchild into it, which
 *              takes the child's steps with the pid the parent has: the probe runs as the first
 *              process of a pid namespace (pid 1), as under `unshare --pid --fork`, and so is the
 *              grandchild of its own. The child waits for it and ends with its status (128 plus
 *              the signal for one that was killed)
 *   bound=MS   the bound of each child, kChildBoundMs by default
 *
 * Prints one line per child ("child N: exited S after T ms", "child N: signal S" or "child N:
 * killed after the bound, …"), the child's own lines ("child sign: RV"), and at the end
 * "signatures: OK FAILED" of the signer threads (with browse, also "listings: OK FAILED"). A child
 * not done within its bound is given more time while it is getting on (a thread runnable, or CPU
 * time used), up to four times the bound; one that is not is killed as hung, the line telling
 * where its threads were blocked (their wait channels), after their backtraces where gdb is
 * installed. The exit status is 0 when every child
 * exited with 0 within its bound, 1 when one did not, 2 when the parent's own steps failed or the
 * arguments are not understood. */
#define _GNU_SOURCE /* unshare() */
#include <dirent.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kChildBoundMs = 20000, kMaxSigners = 16, kBurst = 10 };

static CK_FUNCTION_LIST_PTR p11;
static CK_BYTE keyID[64];
static CK_ULONG keyIDLength;
static volatile int signersStop;

/* The options. */
static int burst, browse, noSigning, clockThread, quickExit, samePid, timed;
static long childBoundMs = kChildBoundMs;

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

static void endChild(int status) {
  fflush(stdout);
  if (quickExit) _exit(status);
  exit(status);
}

/* The child's steps; ends the child with exit() (or _exit()). */
static void runChild(const char* steps) {
  CK_ULONG count = 0;
  if (strcmp(steps, "finalize") == 0) {
    if (p11->C_Finalize(NULL) != CKR_CRYPTOKI_NOT_INITIALIZED) endChild(8);
  } else if (strcmp(steps, "exit") != 0) {
    /* The parent's initialisation is not the child's. */
    if (p11->C_GetSlotList(CK_TRUE, NULL, &count) != CKR_CRYPTOKI_NOT_INITIALIZED) endChild(3);
    if (!initialize()) endChild(4);
    CK_SESSION_HANDLE session = listToken();
    if (session == 0) endChild(5);
    if (strcmp(steps, "sign") == 0) {
      CK_OBJECT_HANDLE key = privateKey(session);
      if (key == CK_INVALID_HANDLE) endChild(6);
      printf("child sign: %lu\n", (unsigned long)sign(session, key));
    }
    if (p11->C_Finalize(NULL) != CKR_OK) endChild(7);
  }
  endChild(0);
}

/* The steps taken by a grandchild in a pid namespace of its own, whose pid is the parent's. */
static void runGrandchildWithTheParentsPid(const char* steps, pid_t parentPid) {
  if (unshare(CLONE_NEWPID) != 0) endChild(9);
  fflush(stdout);
  const pid_t grandchild = fork();
  if (grandchild < 0) endChild(9);
  if (grandchild == 0) {
    if (getpid() != parentPid) _exit(10);
    runChild(steps);
  }
  int status = 0;
  if (waitpid(grandchild, &status, 0) != grandchild) _exit(11);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

/* How many kinds of child the comma-separated list `children` names. */
static int childKinds(const char* children) {
  int kinds = 1;
  for (const char* c = children; *c != '\0'; ++c) kinds += *c == ',';
  return kinds;
}

/* The steps of child `number` (from 1) in the comma-separated list `children`, into `steps`. */
static void childSteps(const char* children, int number, char* steps, size_t size) {
  const char* start = children;
  for (int skip = (number - 1) % childKinds(children); skip > 0; --skip)
    start = strchr(start, ',') + 1;
  const char* end = strchr(start, ',');
  size_t length = end != NULL ? (size_t)(end - start) : strlen(start);
  if (length >= size) length = size - 1;
  memcpy(steps, start, length);
  steps[length] = '\0';
}

static int knownChildSteps(const char* children) {
  char steps[32];
  for (int i = 1; i <= childKinds(children); ++i) {
    childSteps(children, i, steps, sizeof steps);
    if (strcmp(steps, "exit") != 0 && strcmp(steps, "finalize") != 0 &&
        strcmp(steps, "list") != 0 && strcmp(steps, "sign") != 0)
      return 0;
  }
  return 1;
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

/* Waits (at most fifteen seconds, less than a bus call may wait for its answer, and long enough
 * for a busy machine to let the signers reach it) until every other thread has been blocked for
 * three looks in a row. Then the signers wait in their bus calls, and
 * no thread is inside the memory allocator or another library's short critical section: a lock
 * held there at the fork would stay held for ever in the child whatever the module does (the
 * sanitizer runtime's allocator, unlike glibc's, keeps its locks across a fork). 1 when that
 * moment came. */
static int waitForOtherThreadsToBlock(void) {
  const long long deadline = nowMs() + 15000;
  for (int looks = 0; nowMs() < deadline; sleepMs(20)) {
    looks = otherThreadsSleep() ? looks + 1 : 0;
    if (looks == 3) return 1;
  }
  return 0;
}

struct Child {
  int number;
  pid_t pid;
  long long forked;
  long long deadline; /* its bound, moved on while it is getting on */
};

/* Forks child `number` for its steps of `children`. The stopped bus daemon `busPid` (when > 0)
 * goes on once the child is forked. */
static struct Child forkChild(int number, const char* children, pid_t busPid) {
  char steps[32];
  childSteps(children, number, steps, sizeof steps);
  fflush(stdout);
  struct Child child = {number, fork(), 0, 0};
  if (busPid > 0 && child.pid != 0) kill(busPid, SIGCONT);
  if (child.pid == 0) {
    if (samePid) runGrandchildWithTheParentsPid(steps, getppid());
    runChild(steps);
  }
  child.forked = nowMs();
  child.deadline = child.forked + childBoundMs;
  return child;
}

/* The first line of /proc/PID/FILE (or of a thread's, with PID "N/task/T"), or "". */
static void readProc(const char* pid, const char* file, char* line, size_t size) {
  char path[128];
  snprintf(path, sizeof path, "/proc/%s/%s", pid, file);
  line[0] = '\0';
  FILE* in = fopen(path, "r");
  if (in == NULL) return;
  if (fgets(line, (int)size, in) == NULL) line[0] = '\0';
  fclose(in);
  line[strcspn(line, "\n")] = '\0';
}

/* The CPU time the process has used (utime + stime, in clock ticks), or -1. */
static long long cpuTicks(pid_t pid) {
  char id[32], line[1024];
  snprintf(id, sizeof id, "%d", (int)pid);
  readProc(id, "stat", line, sizeof line);
  const char* end = strrchr(line, ')');
  if (end == NULL) return -1;
  long long utime = 0, stime = 0;
  /* After the name: state, then fields 4 to 13, then utime and stime. */
  if (sscanf(end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
    return -1;
  return utime + stime;
}

/* Whether the child is getting on: one of its threads runnable, or CPU time used within half a
 * second. Where each of its threads waits (wait channel) goes into `blocked`. */
static int childGetsOn(pid_t pid, char* blocked, size_t size) {
  const long long before = cpuTicks(pid);
  sleepMs(500);
  int getsOn = cpuTicks(pid) != before;
  char tasks[64];
  snprintf(tasks, sizeof tasks, "/proc/%d/task", (int)pid);
  blocked[0] = '\0';
  DIR* dir = opendir(tasks);
  if (dir == NULL) return getsOn;
  for (struct dirent* task = readdir(dir); task != NULL; task = readdir(dir)) {
    if (task->d_name[0] == '.') continue;
    char id[300], line[1024], channel[128];
    snprintf(id, sizeof id, "%d/task/%s", (int)pid, task->d_name);
    readProc(id, "stat", line, sizeof line);
    const char* end = strrchr(line, ')');
    if (end != NULL && end[1] == ' ' && end[2] == 'R') getsOn = 1;
    readProc(id, "wchan", channel, sizeof channel);
    const size_t used = strlen(blocked);
    snprintf(blocked + used, size - used, "%s%s in %s", used > 0 ? ", " : "", task->d_name,
             channel[0] != '\0' && strcmp(channel, "0") != 0 ? channel : "?");
  }
  closedir(dir);
  return getsOn;
}

/* Prints where each thread of the hung child `pid` stands, when gdb is there to tell. */
static void printBacktraces(pid_t pid) {
  char command[256];
  snprintf(command, sizeof command,
           "command -v gdb >/dev/null && gdb -q -batch -nx -p %d -ex 'thread apply all bt' "
           "2>/dev/null | grep -E '^(#|Thread)' | sed 's/^/  /'",
           (int)pid);
  fflush(stdout);
  if (system(command) != 0) printf("  (no backtrace)\n");
}

/* Tells how a forked child ended, or that it did not within its bound (then it is killed, and
 * `state` tells whether it hung and where its threads were blocked); 1 when it exited with 0. */
static int reportChild(struct Child child, pid_t ended, int status, const char* state) {
  if (ended <= 0) {
    if (child.pid > 0) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      printf("child %d: killed after the bound, %s\n", child.number, state);
    } else {
      printf("child %d: not forked\n", child.number);
    }
    return 0;
  }
  if (WIFSIGNALED(status)) {
    printf("child %d: signal %d\n", child.number, WTERMSIG(status));
    return 0;
  }
  printf("child %d: exited %d after %lld ms\n", child.number, WEXITSTATUS(status),
         nowMs() - child.forked);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* Waits for `count` forked children, side by side, each within its bound; 1 when every one
 * exited with 0. */
static int waitForChildren(struct Child* children, int count) {
  int allExited = 1;
  int left = count;
  for (int i = 0; i < count; ++i)
    if (children[i].pid <= 0) {
      allExited &= reportChild(children[i], 0, 0, "");
      --left;
    }
  while (left > 0) {
    for (int i = 0; i < count; ++i) {
      if (children[i].pid <= 0) continue;
      int status = 0;
      pid_t ended = waitpid(children[i].pid, &status, WNOHANG);
      if (ended == 0 && nowMs() < children[i].deadline) continue;
      char state[2100] = "";
      if (ended == 0) {
        char blocked[2048];
        const int getsOn = childGetsOn(children[i].pid, blocked, sizeof blocked);
        ended = waitpid(children[i].pid, &status, WNOHANG);
        if (ended == 0 && getsOn && children[i].deadline < children[i].forked + 4 * childBoundMs) {
          children[i].deadline += childBoundMs; /* slow, not stuck */
          continue;
        }
        snprintf(state, sizeof state, "%s (threads: %s)",
                 getsOn ? "still getting on at four times its bound" : "hung", blocked);
        printf("child %d: %s, where its threads stand:\n", children[i].number,
               getsOn ? "slow" : "hung");
        printBacktraces(children[i].pid);
      }
      allExited &= reportChild(children[i], ended, status, state);
      children[i].pid = 0;
      --left;
    }
    if (left > 0) sleepMs(5);
  }
  return allExited;
}

struct Signer {
  pthread_t thread;
  int ok;
  int failed;
  int listed;
  int listingsFailed;
};

/* The listing of the token in a session of its own (closed after), and the class, label, CKA_ID
 * and value (the certificate's DER; a key has none) of every object. 1 when every call answered
 * as it should. */
static int browseToken(void) {
  const CK_SESSION_HANDLE session = listToken();
  if (session == 0) return 0;
  CK_OBJECT_HANDLE objects[32];
  CK_ULONG found = 0;
  int fine = p11->C_FindObjectsInit(session, NULL, 0) == CKR_OK;
  fine = fine && p11->C_FindObjects(session, objects, 32, &found) == CKR_OK && found > 0;
  fine = p11->C_FindObjectsFinal(session) == CKR_OK && fine;
  for (CK_ULONG i = 0; fine && i < found; ++i) {
    CK_OBJECT_CLASS objectClass = 0;
    CK_BYTE label[256], id[64], value[8192];
    CK_ATTRIBUTE read[] = {{CKA_CLASS, &objectClass, sizeof objectClass},
                           {CKA_LABEL, label, sizeof label},
                           {CKA_ID, id, sizeof id},
                           {CKA_VALUE, value, sizeof value}};
    const CK_RV got = p11->C_GetAttributeValue(session, objects[i], read, 4);
    fine = got == CKR_OK || got == CKR_ATTRIBUTE_TYPE_INVALID || got == CKR_ATTRIBUTE_SENSITIVE;
    fine = fine && read[0].ulValueLen == sizeof objectClass &&
           read[2].ulValueLen != CK_UNAVAILABLE_INFORMATION &&
           (objectClass != CKO_CERTIFICATE || read[3].ulValueLen != CK_UNAVAILABLE_INFORMATION);
  }
  return p11->C_CloseSession(session) == CKR_OK && fine;
}

static void* signLoop(void* argument) {
  struct Signer* signer = argument;
  CK_SESSION_HANDLE session = 0;
  if (p11->C_OpenSession(1, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) return NULL;
  const CK_OBJECT_HANDLE key = privateKey(session);
  while (!signersStop) {
    if (noSigning)
      ;
    else if (key != CK_INVALID_HANDLE && sign(session, key) == CKR_OK)
      ++signer->ok;
    else
      ++signer->failed;
    if (browse && !signersStop) {
      if (browseToken())
        ++signer->listed;
      else
        ++signer->listingsFailed;
    }
  }
  p11->C_CloseSession(session);
  return NULL;
}

/* What a host's thread, or a timer's, does with the time of day. */
static void* convertTimes(void* unused) {
  (void)unused;
  while (!signersStop) {
    time_t now = time(NULL);
    struct tm utc, local;
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    mktime(&local);
  }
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

static int parseOption(const char* option) {
  if (strcmp(option, "burst") == 0) return burst = 1;
  if (strcmp(option, "browse") == 0) return browse = 1;
  if (strcmp(option, "nosign") == 0) return noSigning = 1;
  if (strcmp(option, "clock") == 0) return clockThread = 1;
  if (strcmp(option, "_exit") == 0) return quickExit = 1;
  if (strcmp(option, "samepid") == 0) return samePid = 1;
  if (strcmp(option, "timed") == 0) return timed = 1;
  if (strncmp(option, "bound=", 6) == 0) {
    childBoundMs = atol(option + 6);
    return childBoundMs > 0;
  }
  return 0;
}

/* Children one after the other, each waited for before the next is forked. */
static int forkOneByOne(int tries, int signers, const char* children, pid_t busPid) {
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
    struct Child child = forkChild(i, children, busPid);
    allExited &= waitForChildren(&child, 1);
  }
  return allExited;
}

/* Children in bursts of kBurst, 0 to 20 ms apart, each burst waited for before the next. */
static int forkInBursts(int tries, const char* children) {
  int allExited = 1;
  struct Child forked[kBurst];
  for (int first = 1; first <= tries; first += kBurst) {
    int count = 0;
    for (int i = first; i <= tries && count < kBurst; ++i) {
      sleepMs((i * 13) % 21);
      forked[count++] = forkChild(i, children, 0);
    }
    allExited &= waitForChildren(forked, count);
  }
  return allExited;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc < 8) return 2;
  const char* parent = argv[3];
  const char* children = argv[4];
  const int signers = argc >= 8 ? atoi(argv[5]) : 0;
  const int tries = argc >= 8 ? atoi(argv[6]) : 1;
  const pid_t busPid = argc >= 8 ? (pid_t)atoi(argv[7]) : 0;
  for (int i = 8; i < argc; ++i)
    if (!parseOption(argv[i])) return 2;
  if (!parseHex(argv[2]) || signers < 0 || signers > kMaxSigners || tries < 1 ||
      !knownChildSteps(children) || (busPid > 0 && (burst || clockThread)) ||
      (samePid && getpid() != 1))
    return 2;

  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) return 2;
  CK_C_GetFunctionList getList = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
  long long start = nowMs();
  if (getList == NULL || getList(&p11) != CKR_OK || !initialize()) return 2;
  if (timed) printf("parent init: %lld\n", nowMs() - start);
  if (strcmp(parent, "init") != 0) {
    start = nowMs();
    const CK_SESSION_HANDLE session = listToken();
    if (session == 0) return 2;
    if (timed) printf("parent list: %lld\n", nowMs() - start);
    if (strcmp(parent, "sign") == 0) {
      const CK_OBJECT_HANDLE key = privateKey(session);
      start = nowMs();
      if (sign(session, key) != CKR_OK) return 2;
      if (timed) printf("parent sign: %lld\n", nowMs() - start);
    }
  }

  struct Signer threads[kMaxSigners];
  memset(threads, 0, sizeof threads);
  for (int i = 0; i < signers; ++i)
    if (pthread_create(&threads[i].thread, NULL, signLoop, &threads[i]) != 0) return 2;
  pthread_t clock;
  if (clockThread && pthread_create(&clock, NULL, convertTimes, NULL) != 0) return 2;
  /* Every signer busy before the first fork; bursts start with the signers, their first calls
   * included. */
  if (signers > 0 && !burst) sleepMs(1000);

  const int allExited =
      burst ? forkInBursts(tries, children) : forkOneByOne(tries, signers, children, busPid);

  signersStop = 1;
  if (clockThread) pthread_join(clock, NULL);
  int ok = 0, failed = 0, listed = 0, listingsFailed = 0;
  for (int i = 0; i < signers; ++i) {
    pthread_join(threads[i].thread, NULL);
    ok += threads[i].ok;
    failed += threads[i].failed;
    listed += threads[i].listed;
    listingsFailed += threads[i].listingsFailed;
  }
  printf("signatures: %d %d\n", ok, failed);
  if (browse) printf("listings: %d %d\n", listed, listingsFailed);
  fflush(stdout);
  return allExited ? 0 : 1;
}
