#pragma once
// The REST library reads each chunk of a chunked answer whole into its own buffer before it hands
// any of it on, so the body reader (answer_bound.h) sees nothing of a huge chunk until all of it
// has come in. This cut works below the library, where the bytes arrive: on the TLS records of the
// connection. Once an answer has brought more bytes than any answer within the bound can carry,
// the connection reads nothing more; the library's read fails, and it closes the connection
// rather than keep it for the next call.
#include <cpprest/http_client.h>

#include <cstdint>

#include "Utils/answer_bound.h"

// What the wire may carry for one answer: the body's bound plus room for the status line, the
// headers, the chunk framing and the TLS record overhead.
constexpr uint64_t kAnswerWireBytesLimit = kAnswerBytesLimit + kAnswerBytesLimit / 8;

// `config` with the cut added to every connection its client opens (after the TLS set-up that
// `config` already makes). The count of an answer starts when the connection last sent a record,
// that is, with the request it answers.
web::http::client::http_client_config withAnswerTransferCut(
    web::http::client::http_client_config config);

// True when `failure` is the library's read error that the cut caused.
bool wasCutAtAnswerBound(const web::http::http_exception& failure);
