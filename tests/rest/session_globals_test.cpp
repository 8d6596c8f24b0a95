// The process globals that link the token's requests, read and written from several threads.
#include "Utils/session_globals.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The bill code is stored per credential, but clear_billCode_if takes only a value. It clears only
// when the stored value equals it, so a stale value leaves a newer code in place.
TEST(SessionGlobals, BillCodeClearedOnlyWhileItHoldsTheUsedValue) {
  set_billCode("AAAA", "first");
  clear_billCode_if("other");
  EXPECT_EQ(get_billCode("AAAA"), "first");
  clear_billCode_if("first");
  EXPECT_EQ(get_billCode("AAAA"), "");
}

TEST(SessionGlobals, BillCodeBelongsToItsCredential) {
  set_billCode("AAAA", "issued");
  EXPECT_EQ(get_billCode("BBBB"), "");
  drop_billCode("BBBB");  // another credential's prompt ending drops nothing
  EXPECT_EQ(get_billCode("AAAA"), "issued");
  drop_billCode("AAAA");
  EXPECT_EQ(get_billCode("AAAA"), "");
}

// Four threads alternate between strings of two lengths; a read that mixes the two or is cut short
// fails the assertion.
TEST(SessionGlobals, ConcurrentWritersNeverLeaveAHalfWrittenValue) {
  const std::string a(4096, 'a');
  const std::string b(8192, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        set_rssp_entity_name(t % 2 ? a : b);
        const std::string seen = get_rssp_entity_name();
        ASSERT_TRUE(seen == a || seen == b);
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
