#include "platform/foundation/log_secrets.h"

#include <algorithm>
#include <cstdio>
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
  std::mutex mutex;               // guards forms
  std::deque<std::string> forms;  // newest first, no repeats
};

// Never destroyed: lines may be written during static destruction.
Kept& kept() {
  static Kept* instance = new Kept;
  return *instance;
}

// The text as it stands between the quotes of a JSON string.
std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          out += code;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void keep(Kept& store, const std::string& form) {
  store.forms.erase(std::remove(store.forms.begin(), store.forms.end(), form), store.forms.end());
  store.forms.push_front(form);
  while (store.forms.size() > kKeptSecrets) store.forms.pop_back();
}

}  // namespace

void maskInLog(const std::string& secret) {
  if (secret.size() < kShortestSecret) return;
  const std::string once = jsonEscaped(secret);
  const std::string twice = jsonEscaped(once);
  Kept& store = kept();
  std::lock_guard<std::mutex> lock(store.mutex);
  // Oldest form first, so that the raw value ends up the newest of the three.
  if (twice != once) keep(store, twice);
  if (once != secret) keep(store, once);
  keep(store, secret);
}

std::string maskLogSecrets(std::string line) {
  std::vector<std::string> forms;
  {
    Kept& store = kept();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.forms.empty()) return line;
    forms.assign(store.forms.begin(), store.forms.end());
  }
  // A value that contains another is masked whole before the shorter one could split it.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& form : forms) {
    for (size_t at = line.find(form); at != std::string::npos; at = line.find(form, at)) {
      line.replace(at, form.size(), kMask);
      at += std::char_traits<char>::length(kMask);
    }
  }
  return line;
}

}  // namespace foundation
