#include "Utils/session_globals.h"

#include <mutex>

namespace {

std::mutex globalsMutex;
// Guarded by globalsMutex.
std::string rssp_entity_name;
// Guarded by globalsMutex.
std::string billCode;

}  // namespace

std::string get_rssp_entity_name() {
  std::lock_guard<std::mutex> lock(globalsMutex);
  return rssp_entity_name;
}

void set_rssp_entity_name(const std::string& value) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  rssp_entity_name = value;
}

std::string get_billCode() {
  std::lock_guard<std::mutex> lock(globalsMutex);
  return billCode;
}

void set_billCode(const std::string& value) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  billCode = value;
}

void clear_billCode_if(const std::string& used) {
  std::lock_guard<std::mutex> lock(globalsMutex);
  if (billCode == used) billCode.clear();
}
