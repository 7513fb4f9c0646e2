// zCFFT: the periodic 32 x 32 wave fields of animated water. Each field is
// made once at start-up from a random ocean-wave spectrum and brought to the
// game time at most once per frame mark; QueryWave gives a value in [-1, 1]
// for a point of a surface. Three fields differ only in their time scale; a
// water material's wave speed selects one.
#pragma once

#include <cstdint>

class zCFrameTimer;

class zCFFT {
public:
    enum {
        kSize = 32
    };
    struct Entry {
        float re = 0, im = 0;
        float magnitude = 0, phase = 0;  // cached; 0 means not computed
    };

    zCFFT() = default;
    virtual ~zCFFT();
    zCFFT(const zCFFT&) = delete;
    zCFFT& operator=(const zCFFT&) = delete;

    // Start-up: time scales, grids and spectra of the three fields.
    static void InitWaterFields();
    // Frees the grids of the three fields.
    static void CleanupWaterFields();
    // The world's frame number; a field updates on its first query after a
    // new mark.
    static void SetFrameMark(int32_t mark);
    // Wave value in [-1, 1] at (x, z) for the cell size and wave speed
    // (1 slow, 3 fast, anything else normal).
    static float QueryWave(float x, float z, float cellSize, int waveSpeed);
    // The field a wave speed selects.
    static zCFFT& FieldForSpeed(int waveSpeed);

    void GenerateSpectrum(float windX, float windY, float windZ, float amplitude);
    void Update(float seconds);
    const Entry* HeightRow(int row) const { return heights ? heights[row] : nullptr; }
    int32_t GetLastFrame() const { return lastFrame; }

    float timeScale = 1.0f;

private:
    friend struct zCFFTTestAccess;
    // A timer whose total time drives the fields in place of the global one.
    static zCFrameTimer* s_timer;

    bool Allocate();
    void Free();
    static Entry** NewGrid();
    static void FreeGrid(Entry**& grid);

    Entry** spectrum = nullptr;
    Entry** frequency = nullptr;
    Entry** heights = nullptr;
    int32_t lastFrame = -1;
    int32_t frameMark = 0;
};
