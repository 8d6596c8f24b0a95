// A child forked while other threads of its parent are inside our code, or inside the libraries
// it calls, finds nothing it needs taken by a thread it does not have: the deployment settings,
// the locks a fork waits for, and OpenSSL's digests all go on in the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/decoder.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Utils/time_stamp.h"
#include "Utils/x509_fields.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/deployment.h"
#include "platform/foundation/fork_safe_mutex.h"
#include "platform/foundation/log.h"
#include "platform/security/certificate_reader.h"
#include "support/child_wait.h"
#include "support/isolated_env.h"
#include "support/system_log_socket.h"

namespace {

using namespace std::chrono_literals;

// Whether thread `tid` of this process is blocked in a call.
bool blocked(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// The child ended by itself with exit status 0, within `bound` or, while it was still getting on,
// a few times that.
::testing::AssertionResult endsByItself(pid_t child, std::chrono::milliseconds bound) {
  const std::optional<int> status = qelt_test::waitForChildWithin(child, bound);
  if (!status)
    return ::testing::AssertionFailure() << "the child did not end within " << bound.count()
                                         << " ms of the fork (where it waited is on stderr)";
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
    return ::testing::AssertionFailure() << "the child ended with status " << *status;
  return ::testing::AssertionSuccess();
}

class ForkedChild : public qelt_test::IsolatedTest {};

// A thread of the parent is reading the deployment settings when the process forks: the file is
// a pipe that nobody writes yet, so the thread stays in the read as long as the test wants. The
// child's log line needs the settings too (they name the log file): it reads them for itself.
TEST_F(ForkedChild, LogsWhileAThreadOfItsParentReadsTheDeploymentSettings) {
  const std::string path = std::getenv("QELTKIT_DEPLOYMENT");
  ::unlink(path.c_str());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::atomic<pid_t> readerTid{0};
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    (void)foundation::deploymentSettings();
  });
  while (readerTid == 0) std::this_thread::yield();
  for (int looks = 0; looks < 200 && !blocked(readerTid); ++looks) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(blocked(readerTid)) << "the reader never waited for the pipe";

  const pid_t child = ::fork();
  if (child == 0) {
    foundation::writeSystemLog("a line from the child");
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Settings for whoever reads the pipe, the parent's thread and the child, until both are done.
  std::atomic<bool> childDone{false};
  std::thread writer([&] {
    const std::string settings = R"({"pinentry": "/bin/true"})";
    while (!childDone) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, settings.data(), settings.size());
        ::close(fd);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const ::testing::AssertionResult ended = endsByItself(child, 10s);
  childDone = true;
  writer.join();
  reader.join();
  EXPECT_TRUE(ended);
}

// A thread holds a fork-safe lock when another forks: the fork waits until it is let go, and the
// child finds it free.
TEST(ForkSafeMutex, AChildFindsItFreeThoughAThreadHeldItWhenTheForkBegan) {
  static foundation::ForkSafeMutex& mutex = *new foundation::ForkSafeMutex;
  std::atomic<bool> held{false};
  std::thread holder([&] {
    std::lock_guard<foundation::ForkSafeMutex> lock(mutex);
    held = true;
    std::this_thread::sleep_for(1s);
  });
  while (!held) std::this_thread::yield();
  const auto forkAsked = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const bool free = mutex.try_lock();
    _exit(free ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const auto waited = std::chrono::steady_clock::now() - forkAsked;
  holder.join();
  EXPECT_TRUE(endsByItself(child, 10s));
  EXPECT_GE(waited, 200ms) << "the fork did not wait for the holder";
  std::lock_guard<foundation::ForkSafeMutex> lock(mutex);  // and the parent's is free too
}

// A thread is making a fork-safe lock for the first time (in a function's static, as they are
// made) while another thread forks, the fork waiting meanwhile for a third thread's section: the
// lock is made without waiting for the fork, so the child finds that static made and the lock free.
TEST(ForkSafeMutex, MadeForTheFirstTimeDuringAForkIsUsableInTheChild) {
  static foundation::ForkSafeMutex& held = *new foundation::ForkSafeMutex;
  const auto firstUse = [] {
    static foundation::ForkSafeMutex& made = *new foundation::ForkSafeMutex;
    std::lock_guard<foundation::ForkSafeMutex> lock(made);
  };
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<foundation::ForkSafeMutex> lock(held);
    holding = true;
    std::this_thread::sleep_for(500ms);
  });
  while (!holding) std::this_thread::yield();
  std::thread user([&] {
    std::this_thread::sleep_for(100ms);  // the fork is waiting for the holder by then
    firstUse();
  });
  const pid_t child = ::fork();
  if (child == 0) {
    firstUse();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  holder.join();
  user.join();
  EXPECT_TRUE(endsByItself(child, 10s));
}

// Threads of the parent convert times without end, ours (the login stamp, its age, a certificate's
// dates) and the C library's own as a host or the REST library's timer calls them, while the
// process forks 50 times: each child logs a line to the system log and to the log file and
// converts times itself, and ends at once, for none of it takes the C library's time-zone lock
// that a parent thread held at the fork.
TEST_F(ForkedChild, LogsAndConvertsTimesWhileParentThreadsConvertTimes) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  const std::string logFile = env.root() + "/system.log";
  env.writeDeployment(R"({"log_file": ")" + logFile + R"("})");
  qelt_test::SystemLogSocket systemLog(env.root() + "/log.socket", SOCK_DGRAM);
  std::ifstream file(QELT_TEST_DATA_DIR "/signing_cert.der", std::ios::binary);
  const std::vector<uint8_t> der((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  ASSERT_FALSE(getCertificateTexts(der).validTo.empty());

  std::atomic<bool> stop{false};
  std::thread ours([&] {
    while (!stop) {
      (void)string2Time(currentTime());
      (void)getCertificateTexts(der);
    }
  });
  std::thread library([&] {
    for (time_t t = time(nullptr); !stop; ++t) {
      struct tm broken {};
      gmtime_r(&t, &broken);
      localtime_r(&t, &broken);
      (void)mktime(&broken);
    }
  });
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + i % 5));
    const pid_t child = ::fork();
    if (child == 0) {
      foundation::writeSystemLog("child " + std::to_string(i));
      const bool converted = std::abs(string2Time(currentTime()) - time(nullptr)) <= 2 &&
                             !getCertificateTexts(der).validTo.empty();
      _exit(converted ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    if (const ::testing::AssertionResult ended = endsByItself(child, 5s); !ended)
      ADD_FAILURE() << "child " << i << ": " << ended.message();
  }
  stop = true;
  ours.join();
  library.join();
  EXPECT_NE(qelt_test::IsolatedEnvironment::readFile(logFile).find("]: child 49"), std::string::npos);
}

// Threads of the parent decode keys in OpenSSL's default context, as a host application loading
// keys does, each decoder set-up taking that context's locks for writing; children forked
// meanwhile hash as the token's listing and signatures do, in a context of the child's own, so no
// lock a parent thread held at the fork is theirs to wait for.
TEST(ForkedChildOpenSSL, HashesWhileParentThreadsDecodeKeysInTheDefaultContext) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  std::ifstream file(QELT_TEST_DATA_DIR "/certificates/ec_compressed.der", std::ios::binary);
  const std::vector<uint8_t> der((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
  const security::X509Ptr certificate = security::readCertificate(der);
  ASSERT_TRUE(certificate);
  unsigned char* encoded = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &encoded);
  ASSERT_GT(length, 0);
  const std::vector<uint8_t> publicKeyInfo(encoded, encoded + length);
  OPENSSL_free(encoded);

  std::atomic<bool> stop{false};
  std::vector<std::thread> decoders;
  for (int i = 0; i < 3; ++i)
    decoders.emplace_back([&] {
      while (!stop) {
        EVP_PKEY* key = nullptr;
        OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
            &key, "DER", nullptr, "EC", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
        const unsigned char* cursor = publicKeyInfo.data();
        size_t left = publicKeyInfo.size();
        OSSL_DECODER_from_data(decoder, &cursor, &left);
        OSSL_DECODER_CTX_free(decoder);
        EVP_PKEY_free(key);
      }
    });
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + i % 7));
    const pid_t child = ::fork();
    if (child == 0) {
      const uint8_t text[] = "abc";
      _exit(crypto::sha256(text, 3).size() == 32 && crypto::sha1(text, 3).size() == 20 ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    if (const ::testing::AssertionResult ended = endsByItself(child, 10s); !ended)
      ADD_FAILURE() << "child " << i << ": " << ended.message();
  }
  stop = true;
  for (auto& decoder : decoders) decoder.join();
}

}  // namespace
