#pragma once
// Everything of the token layer in one include.
#include "platform/ctk/TKBERTLVRecord.h"
#include "platform/ctk/TKError.h"
#include "platform/ctk/TKSmartCard.h"
#include "platform/ctk/TKToken.h"
#include "platform/ctk/TKTokenAuthOperation.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/ctk/TKTokenDriver.h"
#include "platform/ctk/TKTokenKeyAlgorithm.h"
#include "platform/ctk/TKTokenKeychainContents.h"
#include "platform/ctk/TKTokenKeychainItem.h"
#include "platform/ctk/TKTokenSession.h"
