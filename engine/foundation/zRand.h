// zRand: the engine's pseudo-random generator with values 0..zRAND_MAX, the
// same sequence on every platform for a given seed (a linear congruential
// generator whose bits 16..30 are the value). Level logic that draws numbers
// (random trigger lists, way choices) uses it so that tests can seed it.
#pragma once

#include <cstdint>

constexpr int zRAND_MAX = 32767;

int zRand();
void zSRand(uint32_t seed);
