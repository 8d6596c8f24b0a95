#pragma once
// Random container names.

// Appends length / 2 distinct two-digit lower-case hex numbers to the zero-terminated text in
// `destination`, which must have room for them and the terminator.
void generate_rand_string(char* destination, int length);
