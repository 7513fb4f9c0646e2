// The sound system interface: the one object through which the program makes
// sound (g_soundSystem), the sound effect resource and the 3D-state record
// that callers pass to 3D starts and updates. The silent system answers every
// start with 0; the real one (zSndMSS.h) plays through the audio output.
//
// Handles: a started sound is a 32-bit handle, counted from 1 in start order.
// 0 means nothing was started, -1 that the effect was accepted but no voice
// could be had. Operations taking a handle never change it.
#pragma once

#include "engine/foundation/zResource.h"
#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class zCVob;
class zCScriptParser;

// What a caller owns and passes to 3D starts and updates (eight 32-bit
// fields; a null record means all defaults).
struct zTSound3DState {
    float obstruction = 0.0f;     // 0..1, how much the direct path is blocked
    float volume = 1.0f;          // 0..1; -1 means 1, above 1 is taken as 1
    float radius = -1.0f;         // world units; -1: the system's default radius
    int32_t loopMode = 0;         // 0: as the script says, 1: loop, other: once
    float coneAngle = 0.0f;       // degrees of the inner cone; 0 means 360
    float reverbLevel = 1.0f;     // share sent to the room reverb
    int32_t isAmbient3D = 0;      // plays centred, volume by distance, low-passed
    float pitchOffset = -999999;  // semitones; -999999 means none

    static constexpr float kNoPitchOffset = -999999.0f;
};

// ---------------------------------------------------------------------------

// The sound effect: channels of variants (alternative recordings); one channel
// and one of its variants are selected at any time. Effects are named and
// found through this class's object list, whatever system made them.
class zCSoundFX : public zCResource {
    zCLASS_DECLARATION(zCSoundFX)
public:
    zCSoundFX() = default;
    ~zCSoundFX() override = default;

    virtual int CountChannels() { return 0; }
    virtual int CountVariants(int /*channel*/) { return 0; }
    virtual void IgnoreTwoInts(int, int) {}
    // variant -1: a random one at each start.
    virtual void SelectChannelVariant(int /*channel*/, int /*variant*/) {}
    virtual float GetLengthMs() { return 0.0f; }
    virtual float GetPanning() { return 0.0f; }
    virtual void SetPanning(float /*pan*/) {}  // -1..1, -2 = centre
    virtual float GetVolumeFactor() { return 0.0f; }
    virtual void SetVolumeFactor(float /*factor*/) {}  // 0..1, -1 = 1
    virtual int GetPlaybackRate() { return 0; }
    virtual void SetPlaybackRate(int /*rate*/) {}  // Hz, -1 = each wave's own
    virtual void SetLoop(bool /*loop*/) {}
    virtual bool GetLoop() { return false; }
    virtual void SetHaltProtection(bool /*on*/) {}
    virtual bool HasHaltProtection() { return false; }

    // The resource operations of an effect that holds no data.
    int LoadData() override { return 1; }
    int ReleaseData() override { return 1; }
    int32_t GetDataSize() override { return 0; }
    // [ENGINE] zSndCacheOutTimeMSec and zSndCacheSizeMaxBytes, read once and
    // scaled by the machine's memory (x2 above 256 MB, x3 above 512 MB).
    int GetCacheSettings(uint32_t& cacheOutTimeMSec, int32_t& cacheSizeMaxBytes) override;
};

// The effect of the silent system: answers everything with the base.
class zCSoundFXDummy : public zCSoundFX {
public:
    zCSoundFXDummy() = default;
};

// ---------------------------------------------------------------------------

class zCSoundSystem {
public:
    static constexpr int kNumReverbPresets = 26;

    zCSoundSystem() = default;
    virtual ~zCSoundSystem() = default;
    zCSoundSystem(const zCSoundSystem&) = delete;
    zCSoundSystem& operator=(const zCSoundSystem&) = delete;

    // The caller owns one reference of the effect returned.
    virtual zCSoundFX* CreateSoundFromFile(const zSTRING& /*fileName*/) { return nullptr; }
    virtual zCSoundFX* CreateSoundFromScript(const zSTRING& /*instanceName*/) { return nullptr; }
    virtual zCScriptParser* GetSfxParser() { return nullptr; }
    virtual float GetWaveLengthMs(const zSTRING& /*name*/) { return 0.0f; }
    virtual void SetDefaultRadius(float radius) { defaultRadius = radius; }
    virtual float GetDefaultRadius() { return defaultRadius; }
    virtual void SetDigitalMasterLevel(float /*level*/) {}
    virtual float GetDigitalMasterLevel() { return 1.0f; }
    // rate -1: the wave's own; volume -1: the script volume; pan -2: centre.
    virtual int Start2DWithSettings(zCSoundFX* effect, int slot, int rate, float volume, float pan) = 0;
    virtual int Start2DSimple(zCSoundFX* effect, int slot) = 0;
    virtual int Start3DFromFile(const zSTRING& fileName, zCVob* vob, int slot, zTSound3DState* state) = 0;
    virtual int PlaySound3D(zCSoundFX* effect, zCVob* vob, int slot, zTSound3DState* state) = 0;
    virtual void Halt(const int& /*handle*/) {}
    virtual void HaltAll() {}
    virtual bool Read3DState(const int& handle, zTSound3DState* state) = 0;
    virtual bool Update3D(const int& handle, zTSound3DState* state) = 0;
    virtual void Read2DState(const int& /*handle*/, int& /*rate*/, float& /*volume*/, float& /*pan*/) {}
    virtual void RefreshState(const int& /*handle*/, int /*rate*/, float /*volume*/, float /*pan*/) {}
    virtual bool IsStillPlaying(const int& /*handle*/) { return false; }
    virtual void UpdateFrame() = 0;
    virtual void AttachListener(zCVob* /*vob*/) {}
    virtual void SelectRoomType(int /*preset*/, float /*weight*/) {}
    virtual void EnableReverb(bool /*on*/) {}
    virtual bool UsesReverb() { return true; }
    virtual int CountProviders() { return 1; }
    virtual const zSTRING* DescribeProvider(int /*index*/) { return nullptr; }
    virtual bool ChooseProvider(int /*index*/) { return true; }
    virtual void SelectSpeakerLayout(int /*index*/) {}
    virtual int GetSpeakerLayout() { return 0; }
    virtual void SetOcclusionLevel(float level) = 0;
    // The mixer's share of the processor, 0..1; -1 when unknown.
    virtual float GetCpuLoad() { return -1.0f; }

    int GetNumReverbPresets() const { return kNumReverbPresets; }
    // Null outside 0..25.
    const zSTRING* GetReverbPresetName(int index) const;

protected:
    float defaultRadius = 3500.0f;
};

class zCSoundSystemDummy : public zCSoundSystem {
public:
    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override;
    int Start2DWithSettings(zCSoundFX*, int, int, float, float) override { return 0; }
    int Start2DSimple(zCSoundFX*, int) override { return 0; }
    int Start3DFromFile(const zSTRING&, zCVob*, int, zTSound3DState*) override { return 0; }
    int PlaySound3D(zCSoundFX*, zCVob*, int, zTSound3DState*) override { return 0; }
    bool Read3DState(const int&, zTSound3DState*) override { return false; }
    bool Update3D(const int&, zTSound3DState*) override { return false; }
    void UpdateFrame() override {}
    void SetOcclusionLevel(float) override {}
};

// The one sound system; null before the engine start-up and after an
// emergency shutdown.
extern zCSoundSystem* g_soundSystem;

// Makes the sound system the settings ask for: the real one when enabled and
// an output device opens, otherwise (with a Warn when a device was wanted but
// none could be had) the silent one.
zCSoundSystem* zCreateSoundSystem(bool enabled);

// The upper-cased words of a console line, split at blanks.
std::vector<zSTRING> zSplitConsoleWords(const zSTRING& line);
