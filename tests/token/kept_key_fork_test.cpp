// The public key a process keeps for its next signature, in a child forked from it.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/library_context.h"
#include "support/child_wait.h"
#include "support/isolated_env.h"
#include "token/kept_public_key.h"

namespace {

using namespace std::chrono_literals;

SecCertificateRef certificateOf(const char* file) {
  const std::string der = qelt_test::IsolatedEnvironment::readFile(
      std::string(QELT_TEST_DATA_DIR "/certificates/") + file);
  return SecCertificateCreateWithData(std::vector<uint8_t>(der.begin(), der.end()));
}

// An EC key made and freed in the process's OpenSSL context, as reading a key out of a
// certificate does: each takes that context's lock of the keys' extra data for a moment.
void makeAndFreeAKey() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  EC_KEY_free(EC_KEY_new_ex(crypto::libraryContext(), nullptr));
#pragma GCC diagnostic pop
}

// The parent keeps the key of the certificate it signs with while four of its threads make and
// free keys; children forked meanwhile end with exit(), which runs the exit handlers. None waits
// on the lock a parent thread held at the fork: the kept key is not freed in the child.
TEST(KeptPublicKey, ChildForkedWhileParentThreadsMakeKeysEndsByExit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  crypto::startWithoutExitCleanUp();  // as the module does, before its first OpenSSL call
  const SecCertificateRef certificate = certificateOf("ec_compressed.der");
  const SecCertificateRef other = certificateOf("ec_hybrid.der");
  ASSERT_TRUE(certificate && other);
  // The key is read once and kept until another certificate's takes its place.
  const SecKeyRef key = token_keys::keptPublicKeyOf(certificate);
  ASSERT_TRUE(key);
  EXPECT_EQ(token_keys::keptPublicKeyOf(certificate), key);
  const SecKeyRef otherKey = token_keys::keptPublicKeyOf(other);
  ASSERT_TRUE(otherKey);
  EXPECT_NE(otherKey, key);
  EXPECT_EQ(token_keys::keptPublicKeyOf(other), otherKey);
  ASSERT_TRUE(token_keys::keptPublicKeyOf(certificate));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!stop) makeAndFreeAKey();
    });
  int hung = 0;
  for (int i = 0; i < 100 && hung < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + i % 3));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) std::exit(0);
    ASSERT_GT(child, 0);
    const std::optional<int> status = qelt_test::waitForChildWithin(child, 3s);
    if (!status)
      ++hung;
    else
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << "child " << i << ": " << *status;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(hung, 0) << "children that did not end by exit() (the test stops at 3)";
}

}  // namespace
