/*
 * Each pair comes from a shuffled permutation of 0..255, so no pair repeats within one call; the
 * shuffle is seeded from the random device.
 */
#include "Utils/random.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>

void generate_rand_string(char* destination, int length) {
  if (destination == nullptr || length < 2) return;
  unsigned char table[256];
  std::iota(std::begin(table), std::end(table), 0);
  std::random_device device("/dev/urandom");
  std::mt19937 generator(device());
  std::shuffle(std::begin(table), std::end(table), generator);
  // A permutation has 256 entries; more would repeat.
  const int count = std::min(length / 2, 256);
  char* end = destination + std::strlen(destination);
  for (int i = 0; i < count; ++i) {
    // Size 3 lets snprintf write both digits and a zero, keeping the text terminated after every
    // pair; length 7 appends three pairs.
    std::snprintf(end, 3, "%02x", table[i]);
    end += 2;
  }
}
