#include "platform/foundation/log_secrets.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/foundation/fork_safe_mutex.h"
#include "platform/foundation/json_text.h"
#include "platform/foundation/text_encodings.h"

namespace foundation {
namespace {

constexpr size_t kShortestSecret = 4;
// Enough for every value of the requests of one flow or one signature, and of those before it.
constexpr size_t kKeptSecrets = 128;
const char* const kMask = "***";

// One kept value and the texts it may take in an answer, worked out once when it is kept.
struct KeptSecret {
  std::string value;
  std::vector<std::string> forms;  // the value first; no repeats
};

struct Kept {
  ForkSafeMutex mutex;  // guards the rest; a child forked while a thread masks finds it free
  std::deque<KeptSecret> newestFirst;
  // The forms of all kept values, longest first, so that a form containing another is masked
  // whole before the shorter one could split it. No repeats.
  std::vector<std::string> longestFirst;
};

// Never destroyed: lines may be written during static destruction.
Kept& kept() {
  static Kept* const instance = new Kept;
  return *instance;
}

std::vector<std::string> formsOf(const std::string& secret) {
  std::vector<std::string> forms{secret};
  auto add = [&forms](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  const std::string once = json::escaped(secret);
  add(once);
  add(json::escaped(once));
  add(percentEncoded(secret, HexCase::Upper));
  add(percentEncoded(secret, HexCase::Lower));
  add(base64Encoded(secret));
  return forms;
}

bool heldByAnother(const Kept& store, const std::string& form) {
  return std::any_of(
      store.newestFirst.begin(), store.newestFirst.end(), [&](const KeptSecret& other) {
        return std::find(other.forms.begin(), other.forms.end(), form) != other.forms.end();
      });
}

void addForm(Kept& store, const std::string& form) {
  if (std::find(store.longestFirst.begin(), store.longestFirst.end(), form) !=
      store.longestFirst.end())
    return;
  store.longestFirst.insert(
      std::find_if(store.longestFirst.begin(), store.longestFirst.end(),
                   [&](const std::string& other) { return other.size() <= form.size(); }),
      form);
}

void dropOldest(Kept& store) {
  const KeptSecret oldest = std::move(store.newestFirst.back());
  store.newestFirst.pop_back();
  for (const std::string& form : oldest.forms) {
    if (heldByAnother(store, form)) continue;
    store.longestFirst.erase(
        std::remove(store.longestFirst.begin(), store.longestFirst.end(), form),
        store.longestFirst.end());
  }
}

}  // namespace

void maskInLog(const std::string& secret) {
  if (secret.size() < kShortestSecret) return;
  Kept& store = kept();
  std::lock_guard<ForkSafeMutex> lock(store.mutex);
  // A value kept again (the same token on every call) only becomes the newest.
  const auto known = std::find_if(store.newestFirst.begin(), store.newestFirst.end(),
                                  [&](const KeptSecret& entry) { return entry.value == secret; });
  if (known != store.newestFirst.end()) {
    std::rotate(store.newestFirst.begin(), known, known + 1);
    return;
  }
  KeptSecret entry{secret, formsOf(secret)};
  for (const std::string& form : entry.forms) addForm(store, form);
  store.newestFirst.push_front(std::move(entry));
  if (store.newestFirst.size() > kKeptSecrets) dropOldest(store);
}

std::string maskLogSecrets(std::string text) {
  Kept& store = kept();
  std::lock_guard<ForkSafeMutex> lock(store.mutex);
  for (const std::string& form : store.longestFirst) {
    for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at)) {
      text.replace(at, form.size(), kMask);
      at += std::char_traits<char>::length(kMask);
    }
  }
  return text;
}

}  // namespace foundation
