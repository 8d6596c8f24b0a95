#pragma once
// The "SSL2" credential with which the system identifies itself to the service as a relying
// party: user name, password, signature value and time stamp, signed with the channel key.
#include <openssl/pkcs12.h>

#include <string>

#include "Utils/config_records.h"
#include "Utils/rest_request.h"

// base64 of "user:password:signature:T:G" (T = seconds since the epoch followed by "000",
// G = base64 RSA-SHA1 signature over the first four fields joined); empty on any failure.
std::string get_ssl2_cre(const ServiceInfo& info);
// base64 RSASSA-PKCS1-v1_5 SHA-1 signature of `data` with the PKCS#12's key; empty on failure.
std::string getPKCS1Sign(PKCS12* p12, const char* password, const char* data);
// "SSL2 " + ssl2Credential, left in `authorization` and returned.
std::string gen_ssl2_authorization(RsspRequest& request);
