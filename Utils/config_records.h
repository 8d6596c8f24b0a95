#pragma once
// The persisted configuration shared by the manager and the token module.
#include <cstdint>
#include <string>
#include <vector>

struct RestInfo {
  // The service URL and channel values default to the deployment settings.
  RestInfo();

  std::string service_url;
  std::string username;
  std::string userpw;
  std::string passcode;
  std::string accessToken;
  std::string tokenType = "Bearer";
  std::string loginedTime;
  std::string refreshToken;
  int32_t lifeTime = 0;
  std::string owner_fullname;
  std::string owner_email;
  std::string owner_phoneNo;
  std::string channel_code;
  std::string channel_sig;
  std::string channel_username;
  std::string channel_userpw;
  std::string channel_p12_data;
  std::string channel_p12_pw;
  std::string ssoCode;
  std::string ssoState;
  std::string ssoToken;
  std::string ssoTokenType;
  std::string ssoScope;
  std::string ssoCodeChallenge;
  std::string ssoCodeChallengeMethod;
  bool ssoEnabled = false;
};

struct ProxyInfo {
  bool enabled = true;
  bool auto_detect = true;
  std::string proxy_host;
  int32_t proxy_port = 80;
  std::string proxy_userid;
  std::string proxy_passwd;
};

struct LangInfo {
  int32_t language = 1066;  // Windows language id: 1033 English, 1066 Vietnamese
};

struct CacheInfo {
  bool enabled = true;
  bool requireLogin = true;
  int32_t timeCache = 15;
  int32_t owner_timeCache = 0;  // minutes; -1 without limit
  bool owner_cacheEnable = true;
};

struct CertInfo {
  std::string container;
  std::string derEncode;
  std::string agreementUUID;
  std::string authMode;
  std::string SAD;
  int32_t MaxAllow = 0;
  int32_t NumSig = 0;
  bool cacheEnable = true;
  int32_t SCAL = 1;
  int32_t remainingSigningCounter = -1;
  std::string certProfile;
  std::string certProfileDesc;
  std::string validFrom;
  std::string validTo;
  std::string serialNumber;
  std::string purpose;
  std::string authorizationEmail;
  std::string authorizationPhone;
  int32_t version = 0;
  std::string subjectDN;
  std::string thumbprint;
};

struct CertStorage {
  std::vector<CertInfo> certs;
};

struct ServiceInfo {
  RestInfo _rest;
  ProxyInfo _proxy;
  LangInfo _lang;
  CacheInfo _cache;
  CertStorage _certs;
};

// The manager's one configuration record (defined by the manager, not here).
extern ServiceInfo cfgInfo;
