#pragma once
// Answers are read into memory whole, so their size is bounded: a body above the bound is a
// failed call, not a configuration file of a hundred megabytes deciphered before every operation.
#include <cpprest/http_msg.h>
#include <pplx/pplxtasks.h>

#include <cstddef>
#include <stdexcept>
#include <string>

constexpr size_t kAnswerBytesLimit = 16 * 1024 * 1024;

// What a call whose answer was too large fails with.
class AnswerTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The failure of an answer above the bound, `how` it was told (its Content-Length, the body read,
// the transfer cut).
AnswerTooLarge answerAboveBound(const std::string& how);

// Reads the whole body of `response`, then gives the response back with the body in place, so
// that the JSON library's extraction (and its content-type check) reads it as before. A body
// above kAnswerBytesLimit, told by its Content-Length or met while reading, ends the download
// (the connection is not kept) and the task fails with AnswerTooLarge.
pplx::task<web::http::http_response> readBoundedBody(web::http::http_response response);
