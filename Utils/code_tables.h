#pragma once
// Mappings between the interface, the stored configuration and the service's vocabulary.
#include <cstdint>
#include <string>

std::string getUserType(intptr_t index);
int32_t getAuthMode(const std::string& authMode);
std::string get_algHashOID(int32_t digestLength);
// "XXXX-XXXX" from the SHA-256 of the data; empty without data.
std::string genDTBS_R(const unsigned char* data, unsigned int length);
int getOptCache(int32_t minutes);
