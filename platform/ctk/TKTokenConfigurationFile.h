#pragma once
// The JSON form of a token configuration, internal to the ctk library.
#include <optional>
#include <string>

#include "platform/ctk/TKTokenKeychainItem.h"

namespace ctk_detail {

std::string configurationToJson(const std::string& classID, const std::string& instanceID,
                                const TKTokenKeychainItems& items);

struct ParsedConfiguration {
  std::string classID;
  std::string instanceID;
  TKTokenKeychainItems items;
};
// nullopt when the text is not a configuration object; items that cannot be read are skipped.
std::optional<ParsedConfiguration> configurationFromJson(const std::string& text);

std::string hexEncode(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> hexDecode(const std::string& text);
std::string base64Encode(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);

}  // namespace ctk_detail
