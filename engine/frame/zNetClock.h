// The clock the network records are stamped with: milliseconds of the
// application clock, wrapping modulo 2^32.
#pragma once

#include <cstdint>

uint32_t zNetClockMilliseconds();
