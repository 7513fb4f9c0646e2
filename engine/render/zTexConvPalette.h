// 256-colour palettes for 32-bit images (Wu's greedy orthogonal bipartition
// of the colour cube over cumulative moment tables) and nearest-colour
// mapping. Images are 32 bits per pixel, bytes blue, green, red, alpha;
// palettes 256 entries of blue, green, red. Working tables are made per call.
#pragma once

#include <cstdint>

// Fills the palette from the image and returns the number of colours built;
// the entries after them are cleared to black.
int tcCreatePalette(const uint8_t* image, uint8_t* palette, int pixelCount);

// One index byte per pixel: the nearest of the first colourCount entries in
// 6-bit colour, the highest index on ties. A colourCount outside 1..256
// searches all 256 entries.
void MapToPalette(const uint8_t* image, uint8_t* indices, const uint8_t* palette, int pixelCount,
                  int colourCount = 256);
