// Notifications between processes over a private session bus.
#include "platform/foundation/distributed_notifications.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/distributed_sender_filter.h"
#include "platform_test_env.h"
#include "private_bus.h"
#include "probe_process.h"

namespace {

using foundation::DistributedNotificationCenter;
using qelt_test::eventually;

// One observed notification; equality also compares the optional object, so a nil object and an
// empty string count as different deliveries.
struct Delivery {
  std::string name;
  std::optional<std::string> object;
  bool operator==(const Delivery& other) const {
    return name == other.name && object == other.object;
  }
  // Lets gtest print mismatched deliveries: a present object is shown in quotes and a missing one
  // as nil, so "" and nil stay apart in failure output.
  friend std::ostream& operator<<(std::ostream& out, const Delivery& d) {
    return out << d.name << "(" << (d.object ? "\"" + *d.object + "\"" : std::string("nil")) << ")";
  }
};

// Collects what an observer receives.
class Recorder {
 public:
  // The callback keeps only a raw this pointer, so the recorder must outlive every center it is
  // registered with.
  DistributedNotificationCenter::Observer observer() {
    return [this](const std::string& name, const std::optional<std::string>& object) {
      // Deliveries may arrive on another thread than the test's reads, which is why every access
      // to received_ takes the lock.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({name, object});
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect it while more deliveries keep
  // arriving.
  std::vector<Delivery> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  size_t count() const { return received().size(); }

 private:
  // Mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Delivery> received_;
};

// Member order matters: env_ comes first so the bus socket lands in its directory, and bus_ sets
// DBUS_SESSION_BUS_ADDRESS before either center is constructed. Destruction runs in reverse, so
// both centers go before the bus and its daemon.
class DistributedNotificationsTest : public ::testing::Test {
 protected:
  qelt_test::TempEnvironment env_;
  qelt_test::PrivateBus bus_{env_};
  // Two centers with their own connections stand for two processes.
  DistributedNotificationCenter sender_;
  DistributedNotificationCenter receiver_;
};

// Three variants of one name must reach the matching observer, while none of them may reach the
// observer registered for another name.
TEST_F(DistributedNotificationsTest, DeliversNameAndObjectOrNilToMatchingObservers) {
  Recorder any, other;
  receiver_.addObserver("QeltTokenNotify", std::nullopt, any.observer());
  receiver_.addObserver("SomethingElse", std::nullopt, other.observer());

  ASSERT_TRUE(sender_.postNotification("QeltTokenNotify", std::string("line one\nline two")));
  ASSERT_TRUE(sender_.postNotification("QeltTokenNotify", std::nullopt));
  ASSERT_TRUE(sender_.postNotification("QeltTokenNotify", std::string()));

  // Delivery is asynchronous, so the test waits for all three before comparing them in posting
  // order.
  ASSERT_TRUE(eventually([&] { return any.count() == 3; }));
  const std::vector<Delivery> expected{{"QeltTokenNotify", std::string("line one\nline two")},
                                       {"QeltTokenNotify", std::nullopt},
                                       {"QeltTokenNotify", std::string()}};
  EXPECT_EQ(any.received(), expected);  // nil and the empty text stay apart
  EXPECT_EQ(other.count(), 0u);
}

// A nullopt object filter matches every post, and a string filter matches only posts carrying
// exactly that object. Of the three posts, including the nil one, the filtered observer sees one
// and the unfiltered one sees all three.
TEST_F(DistributedNotificationsTest, ObjectFilterDeliversOnlyEqualObjects) {
  Recorder filtered, unfiltered;
  receiver_.addObserver("QELT_TERMINATEHELPER", std::string("com.velmora.QeltManager"),
                        filtered.observer());
  receiver_.addObserver("QELT_TERMINATEHELPER", std::nullopt, unfiltered.observer());

  sender_.postNotification("QELT_TERMINATEHELPER", std::string("com.velmora.Other"));
  sender_.postNotification("QELT_TERMINATEHELPER", std::nullopt);
  sender_.postNotification("QELT_TERMINATEHELPER", std::string("com.velmora.QeltManager"));

  ASSERT_TRUE(eventually([&] { return unfiltered.count() == 3; }));
  ASSERT_TRUE(eventually([&] { return filtered.count() == 1; }));
  EXPECT_EQ(filtered.received().front().object,
            std::optional<std::string>("com.velmora.QeltManager"));
}

// A center also receives its own posts, even though sender and observer share one connection here.
TEST_F(DistributedNotificationsTest, PostsOfTheSameProcessReachItsOwnObservers) {
  Recorder own;
  sender_.addObserver("QeltTokenNotify", std::nullopt, own.observer());
  sender_.postNotification("QeltTokenNotify", std::string("self"));
  EXPECT_TRUE(eventually([&] { return own.count() == 1; }));
}

TEST_F(DistributedNotificationsTest, RemovedObserverGetsNothingMore) {
  Recorder removed, kept;
  // addObserver returns a positive token, which is the handle used for removal.
  const int token = receiver_.addObserver("QeltTokenNotify", std::nullopt, removed.observer());
  receiver_.addObserver("QeltTokenNotify", std::nullopt, kept.observer());
  EXPECT_GT(token, 0);

  sender_.postNotification("QeltTokenNotify", std::string("first"));
  ASSERT_TRUE(eventually([&] { return removed.count() == 1 && kept.count() == 1; }));

  // Removing the same token twice must neither fail nor disturb the other observer.
  receiver_.removeObserver(token);
  receiver_.removeObserver(token);  // a second removal is harmless
  sender_.postNotification("QeltTokenNotify", std::string("second"));
  // Once the kept observer has seen "second", that post has been dispatched, so the removed
  // observer's count can be checked without a race.
  ASSERT_TRUE(eventually([&] { return kept.count() == 2; }));
  EXPECT_EQ(removed.count(), 1u);
}

TEST_F(DistributedNotificationsTest, ObserverMayRemoveItselfWhileRunning) {
  Recorder later;
  std::atomic<int> calls{0};
  // The token sits in a shared_ptr because the lambda captures it before addObserver returns the
  // value; the callback reads it only when it runs.
  auto token = std::make_shared<int>(0);
  *token = receiver_.addObserver("QeltTokenNotify", std::nullopt,
                                 [&, token](const std::string&, const std::optional<std::string>&) {
                                   ++calls;
                                   // Removal from inside the running callback must not block
                                   // dispatch and must keep "b" from reaching this observer, so
                                   // calls ends at 1 while later sees both posts.
                                   receiver_.removeObserver(*token);
                                 });
  receiver_.addObserver("QeltTokenNotify", std::nullopt, later.observer());
  sender_.postNotification("QeltTokenNotify", std::string("a"));
  sender_.postNotification("QeltTokenNotify", std::string("b"));
  ASSERT_TRUE(eventually([&] { return later.count() == 2; }));
  EXPECT_EQ(calls.load(), 1);
}

// The receiving side must drop posts of other users' processes.
TEST_F(DistributedNotificationsTest, PostFromAnotherUidIsIgnored) {
  // Only root can switch a child to uid 65534 through setgroups, setgid and setuid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a probe under another uid";
  Recorder recorder;
  receiver_.addObserver("QeltTokenNotify", std::nullopt, recorder.observer());

  // The probe drops to uid 65534 before posting, and the private bus admits any user, so the post
  // itself succeeds and only the receiver's filtering can stop it.
  qelt_test::ProbeProcess foreign({"post", "QeltTokenNotify", "from-nobody", "65534"});
  ASSERT_EQ(foreign.readWord(), "posted");
  qelt_test::ProbeProcess own({"post", "QeltTokenNotify", "from-us"});
  ASSERT_EQ(own.readWord(), "posted");

  // First the own post must arrive; the sleep then gives the foreign post time to show up if it
  // were let through.
  ASSERT_TRUE(eventually([&] { return recorder.count() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for a late wrong delivery
  const std::vector<Delivery> expected{{"QeltTokenNotify", std::string("from-us")}};
  EXPECT_EQ(recorder.received(), expected);
}

// The filter takes our uid and a lookup from a bus name to a uid. A definite answer is cached,
// nullopt is asked again, and an empty sender is refused without any lookup.
TEST(SenderUidFilterTest, AcceptsOnlyOurUidAndCachesKnownSenders) {
  std::map<std::string, int> lookups;
  const std::map<std::string, std::optional<uid_t>> uids{
      {":1.1", 1000u}, {":1.2", 0u}, {":1.3", std::nullopt}};
  foundation::SenderUidFilter filter(1000, [&](const std::string& name) {
    ++lookups[name];
    auto it = uids.find(name);
    return it == uids.end() ? std::nullopt : it->second;
  });

  struct Case {
    const char* sender;
    bool accepted;
  } cases[] = {{":1.1", true}, {":1.2", false}, {":1.3", false}, {"", false}, {":1.9", false}};
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) EXPECT_EQ(filter.accepts(c.sender), c.accepted) << c.sender;

  EXPECT_EQ(lookups[":1.1"], 1);  // known senders are asked once
  EXPECT_EQ(lookups[":1.2"], 1);
  EXPECT_EQ(lookups[":1.3"], 2);  // an unknown answer is asked again
  // count() is used instead of operator[] so the check itself does not insert an entry for "".
  EXPECT_EQ(lookups.count(""), 0u);
}

// The address names a socket that does not exist, so connecting fails. The two-second bound checks
// that neither posting nor destroying the center waits on a bus.
TEST(DistributedNotificationsNoBusTest, WithoutBusPostsFailAndNothingHangs) {
  qelt_test::TempEnvironment env;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + env.root() + "/no-such-socket").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  {
    DistributedNotificationCenter center;
    Recorder recorder;
    // Registration still succeeds without a bus; only posting reports failure.
    EXPECT_GT(center.addObserver("QeltTokenNotify", std::nullopt, recorder.observer()), 0);
    EXPECT_FALSE(center.postNotification("QeltTokenNotify", std::string("text")));
    EXPECT_FALSE(center.postNotification("QeltTokenNotify", std::nullopt));
    EXPECT_EQ(recorder.count(), 0u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The default center lives until the process ends: returning from main with its dispatch thread
// running must end the process promptly, with or without a bus.
TEST(DistributedNotificationsExitTest, ProcessWithDefaultCenterExitsCleanly) {
  // The probe runs twice, first on a live private bus where its own post comes back, then on an
  // unreachable address. Each run must exit with status 0 while the default center is still alive
  // at the return from main.
  qelt_test::TempEnvironment env;
  {
    // Scoping the bus lets its destructor unset the address before the dead address is set for the
    // second run.
    qelt_test::PrivateBus bus(env);
    qelt_test::ProbeProcess probe({"round-trip", "QeltTokenNotify"});
    EXPECT_EQ(probe.readWord(), "received");
    // exitStatus gives nullopt when the probe is still running after five seconds, so a hang fails
    // this comparison instead of blocking the test.
    EXPECT_EQ(probe.exitStatus(std::chrono::seconds(5)), std::optional<int>(0));
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + env.root() + "/no-such-socket").c_str(), 1);
  qelt_test::ProbeProcess probe({"round-trip", "QeltTokenNotify"});
  EXPECT_EQ(probe.readWord(), "unreachable");
  EXPECT_EQ(probe.exitStatus(std::chrono::seconds(5)), std::optional<int>(0));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
