#pragma once
// Where the bundle (programs, module and Resources/) lies.
#include <string>

namespace foundation {

// Directory of the file holding our code (dladdr on a function of this library, so it is right
// inside the PKCS#11 module loaded by a browser and in programs). QELTKIT_BUNDLE_DIR overrides.
std::string bundleDirectory();

// bundleDirectory() + "/Resources"
std::string bundleResourcesDirectory();

}  // namespace foundation
