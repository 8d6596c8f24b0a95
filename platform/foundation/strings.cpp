/*
 * Resolves a key to its text by normalising the language, finding Resources/strings/<language>.mo
 * in the bundle and searching a MoCatalog cached per language for the calling process. A cached
 * table is reused only while the file's path, size and modification time match a fresh stat, so a
 * replaced file is read again on the next lookup. Both localizedString overloads catch
 * std::exception and return an empty text. formatLocalized stands apart: it expands printf-like
 * conversions into arguments that are already text.
 */
#include "platform/foundation/strings.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/process_local.h"
#include "platform/foundation/strings_mo_catalog.h"
#include "platform/foundation/user_defaults.h"

namespace foundation {
namespace {

std::string normalizedLanguage(const std::string& language) {
  return language == "vi" ? "vi" : "en";
}

// One loaded table and the file state it was read from.
struct CachedTable {
  std::string path;
  struct timespec mtime {};
  off_t size = -1;
  std::shared_ptr<const MoCatalog> catalog;
};

// The tables loaded by this process. A child forked while another thread of its parent loaded
// one starts with none (it loads them again) rather than with that thread's lock taken.
struct LoadedTables {
  std::mutex mutex;  // guards byLanguage
  std::map<std::string, CachedTable> byLanguage;
};

LoadedTables& loadedTables() {
  // Never destroyed: lookups may come from exit handlers.
  static PerProcess<LoadedTables> perProcess([] { return new LoadedTables; });
  return perProcess.get();
}

std::shared_ptr<const MoCatalog> tableFor(const std::string& language) {
  const std::string path = bundleResourcesDirectory() + "/strings/" + language + ".mo";
  struct stat st {};
  // A file that cannot be stat'ed gives nullptr before the lock is taken, leaving the cached entry
  // as it was.
  if (::stat(path.c_str(), &st) != 0) return nullptr;

  LoadedTables& tables = loadedTables();
  std::lock_guard<std::mutex> lock(tables.mutex);
  CachedTable& cached = tables.byLanguage[language];
  // `current` needs a loaded catalog, so a file that failed to parse is read again on every
  // lookup, not only when it changes.
  const bool current = cached.catalog && cached.path == path && cached.size == st.st_size &&
                       cached.mtime.tv_sec == st.st_mtim.tv_sec &&
                       cached.mtime.tv_nsec == st.st_mtim.tv_nsec;
  if (!current) {
    // Loading happens under the lock, so concurrent lookups of one language read the file once;
    // callers keep their shared_ptr even after a reload replaces it.
    auto loaded = MoCatalog::load(path);
    cached.path = path;
    cached.mtime = st.st_mtim;
    cached.size = st.st_size;
    cached.catalog = loaded ? std::make_shared<const MoCatalog>(std::move(*loaded)) : nullptr;
  }
  return cached.catalog;
}

}  // namespace

std::string interfaceLanguage() {
  const auto languages = UserDefaults::standard().stringArray("AppleLanguages");
  return normalizedLanguage(languages.empty() ? std::string() : languages.front());
}

std::string localizedString(const std::string& key) {
  try {
    return localizedString(key, interfaceLanguage());
  } catch (const std::exception&) {
    return std::string();
  }
}

std::string localizedString(const std::string& key, const std::string& language) {
  try {
    auto table = tableFor(normalizedLanguage(language));
    return table ? table->lookup(key) : std::string();
  } catch (const std::exception&) {
    return std::string();
  }
}

namespace {

bool isConversion(char c) { return c == '@' || c == 's' || c == 'd' || c == 'i'; }

}  // namespace

std::string formatLocalized(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  auto argument = [&args](size_t index) {
    return index < args.size() ? args[index] : std::string();
  };
  for (size_t i = 0; i < format.size(); ++i) {
    // A lone '%' at the very end is copied as it is.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    size_t j = i + 1;
    if (format[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    size_t position = 0;  // 1-based "N$", 0 when the argument is taken in order
    // Only a single digit counts as a position: in "%10$@" the '1' is not followed by '$', the
    // conversion check then fails on '1', and "%10$@" is copied literally.
    if (format[j] >= '1' && format[j] <= '9' && j + 1 < format.size() && format[j + 1] == '$') {
      position = static_cast<size_t>(format[j] - '0');
      j += 2;
    }
    if (j < format.size() && format[j] == 'l') ++j;
    // Only the '%' is copied here and the scan resumes at the next character, so "%x" stays "%x".
    if (j >= format.size() || !isConversion(format[j])) {
      out += format[i];
      continue;
    }
    // Positional arguments do not advance `next`: in "%2$@ %@" the first takes args[1] and the
    // second args[0].
    out += position > 0 ? argument(position - 1) : argument(next++);
    i = j;
  }
  return out;
}

}  // namespace foundation
