// Table sine and cosine: fast approximations from a table of one full turn in
// steps of 0.001 radian. Entry k holds sin(0.001 * k - 3.1415) to six
// decimal places, so the angle 0 reads entry 3142 (sin 0.0005, not 0).
// Any finite angle wraps into the table; other values read entry 3142.
#pragma once

inline constexpr int zSIN_TABLE_SIZE = 6284;    // entries: one turn in 0.001-radian steps
inline constexpr int zSIN_TABLE_ZERO = 3142;    // entry of the angle 0
inline constexpr int zSIN_TABLE_QUARTER = 1571; // a quarter turn

// Entry of the angle rounded to the nearest 0.001 radian.
float zTableSin(float angle);
// The entry a quarter turn after the one zTableSin reads.
float zTableCos(float angle);
// The angle truncated towards zero to 0.001 radian; an entry that lies
// within +-0.05 is replaced by the exact value, so small values keep their
// relative precision (the sine of 0 is exactly 0).
void zTableSinCos(float angle, float& sine, float& cosine);

// Table entry `index` (0 to zSIN_TABLE_SIZE - 1); 0 outside.
float zTableSinEntry(int index);
