/*
 * Matches an algorithm against the one handed to the token and its conversion chain.
 */
#include "platform/ctk/TKTokenKeyAlgorithm.h"

#include <algorithm>

bool TKTokenKeyAlgorithm::supportsAlgorithm(SecKeyAlgorithm algorithm) const {
  return algorithm == algorithm_ ||
         std::find(convertedFrom_.begin(), convertedFrom_.end(), algorithm) != convertedFrom_.end();
}
