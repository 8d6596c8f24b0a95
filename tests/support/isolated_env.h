#pragma once
// Test isolation: a private temporary directory with the XDG base directories, HOME and the
// deployment settings path pointed into it. Restores the environment and removes the directory
// when it goes away. Header-only so that every test group can use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qelt_test {

class IsolatedEnvironment {
 public:
  IsolatedEnvironment() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/qeltkit-test-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = buffer.data();
    for (const char* dir : {"home", "data", "config", "runtime", "state"})
      mkdir((root_ + "/" + dir).c_str(), 0700);
    set("HOME", root_ + "/home");
    set("XDG_DATA_HOME", dataHome());
    set("XDG_CONFIG_HOME", configHome());
    set("XDG_RUNTIME_DIR", runtimeDir());
    set("XDG_STATE_HOME", stateHome());
    // Not created: the defaults apply until a test writes it.
    set("QELTKIT_DEPLOYMENT", deploymentPath());
  }

  ~IsolatedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  IsolatedEnvironment(const IsolatedEnvironment&) = delete;
  IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string dataHome() const { return root_ + "/data"; }
  std::string configHome() const { return root_ + "/config"; }
  std::string runtimeDir() const { return root_ + "/runtime"; }
  std::string stateHome() const { return root_ + "/state"; }
  std::string deploymentPath() const { return root_ + "/deployment.json"; }

  // Writes the deployment settings file (a JSON object text).
  void writeDeployment(const std::string& jsonText) const { writeFile(deploymentPath(), jsonText); }

  static void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Sets a variable for the lifetime of this environment.
  void set(const std::string& name, const std::string& value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Fixture giving each test its own isolated environment.
class IsolatedTest : public ::testing::Test {
 protected:
  IsolatedEnvironment env;
};

}  // namespace qelt_test
