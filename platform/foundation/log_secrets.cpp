#include "platform/foundation/log_secrets.h"

#include "platform/foundation/json_text.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace foundation {
namespace {

constexpr size_t kShortestSecret = 4;
// Enough for every value of the requests of one flow or one signature, and of those before it.
constexpr size_t kKeptSecrets = 128;
const char* const kMask = "***";

struct Kept {
  std::mutex mutex;  // guards the rest
  // Longest first, so that a value containing another is masked whole before the shorter one
  // could split it; among equal lengths the newest first. No repeats.
  std::vector<std::string> longestFirst;
  std::deque<std::string> newestFirst;  // the same values, for dropping the oldest
};

// Never destroyed: lines may be written during static destruction.
Kept& kept() {
  static Kept* instance = new Kept;
  return *instance;
}

template <typename Forms>
void forget(Forms& forms, const std::string& form) {
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

void keep(Kept& store, const std::string& form) {
  forget(store.longestFirst, form);
  forget(store.newestFirst, form);
  store.newestFirst.push_front(form);
  store.longestFirst.insert(
      std::find_if(store.longestFirst.begin(), store.longestFirst.end(),
                   [&](const std::string& other) { return other.size() <= form.size(); }),
      form);
  if (store.newestFirst.size() > kKeptSecrets) {
    forget(store.longestFirst, store.newestFirst.back());
    store.newestFirst.pop_back();
  }
}

}  // namespace

void maskInLog(const std::string& secret) {
  if (secret.size() < kShortestSecret) return;
  const std::string once = json::escaped(secret);
  const std::string twice = json::escaped(once);
  Kept& store = kept();
  std::lock_guard<std::mutex> lock(store.mutex);
  // Oldest form first, so that the raw value ends up the newest of the three.
  if (twice != once) keep(store, twice);
  if (once != secret) keep(store, once);
  keep(store, secret);
}

std::string maskLogSecrets(std::string line) {
  Kept& store = kept();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const std::string& form : store.longestFirst) {
    for (size_t at = line.find(form); at != std::string::npos; at = line.find(form, at)) {
      line.replace(at, form.size(), kMask);
      at += std::char_traits<char>::length(kMask);
    }
  }
  return line;
}

}  // namespace foundation
