#pragma once
// Process-wide values that link the token's requests to each other. Several signing operations
// may run at once inside one application, so every access goes through a mutex.
#include <string>

// Value of the "rssp-entity-name" header of the latest 200 answer to an authorisation or OTP
// request; the signing request sends it back.
std::string get_rssp_entity_name();
void set_rssp_entity_name(const std::string& value);

// `responseID` of the latest successful OTP request, which belongs to the credential (thumbprint)
// it was issued for: the next code authorisation of that credential sends it as "requestID" and
// then clears it; a code authorisation of any other credential sends none.
std::string get_billCode(const std::string& thumbprint);
void set_billCode(const std::string& thumbprint, const std::string& value);
// Clears it only while it still holds `used`, so that a newer OTP request's value survives.
void clear_billCode_if(const std::string& used);
// Drops the credential's value: its prompt ended without a code.
void drop_billCode(const std::string& thumbprint);
