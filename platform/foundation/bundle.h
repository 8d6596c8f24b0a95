#pragma once
// Where the bundle (programs, module and Resources/) lies.
#include <string>

namespace foundation {

// Directory of the file holding our code (dladdr on a function of this library, so it is right
// inside the PKCS#11 module loaded by a browser and in programs). QELTKIT_BUNDLE_DIR overrides.
std::string bundleDirectory();

// Directory of the file holding our code, without the override: where the libraries that come
// with it lie.
std::string codeDirectory();

// The running program's file (/proc/self/exe); empty when it cannot be read.
std::string executablePath();

// bundleDirectory() + "/Resources"
std::string bundleResourcesDirectory();

}  // namespace foundation
