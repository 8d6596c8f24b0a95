#pragma once
// The client description the service receives with every request.
#include <cstdint>
#include <string>

struct kern {
  int16_t major = -1;
  int16_t minor = -1;
  int16_t patch = -1;
};

// Kernel release numbers, read once per process; -1 each when the release cannot be read.
void GetKernelVersion(kern& version);
int CompareKernelVersion(int16_t major, int16_t minor, int16_t patch);
std::string getOSVer();  // "<NAME> {<VERSION_ID>}" of os-release, or NAME alone
std::string getPCName();
std::string getMACAddress();  // 12 upper-case hex digits, zeros when none
std::string gen_userAgent_json();
std::string gen_rpName_json();
std::string getInfoApplication();  // process name, "QELT" when unreadable
