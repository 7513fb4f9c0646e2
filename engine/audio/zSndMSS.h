// The sound system over the platform's audio output: sound effects made of
// channels and variants (from wave files or from the sound script
// "system\sfx.src"), the wave cache shared by all variants, and the starting,
// halting and querying of 2D, 3D and ambient sounds through handles.
//
// Voices are a finite pool of the output; a sound whose emitter is out of
// reach keeps its handle without a voice and gets one when it becomes audible.
// Everything runs on the main thread except the loading and releasing of wave
// data, which the resource loader may do on its own thread under the wave
// cache's lock.
#pragma once

#include "engine/audio/zSound.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zContainer.h"
#include "engine/foundation/zThread.h"
#include "engine/script/zScriptBlock.h"
#include "platform/sound/sound.h"

#include <cstdint>
#include <vector>

class zCScriptParser;
class zCSndFX_MSS;

// The record of the sound script's "sndSysConfig" instance (C_SNDSYS_CFG).
struct zTSndSysConfig {
    static constexpr uint32_t kScriptSize = 40;
    float volume = 1.0f;
    int32_t bitsPerSample = 16;
    int32_t sampleRate = 22100;
    int32_t useStereo = 1;
    int32_t numChannels = 16;
    zSTRING providerName;
};

// One wave file's samples, shared by every variant that names the file.
class zCWaveData {
public:
    explicit zCWaveData(const zSTRING& upperName);
    ~zCWaveData();

    // Loads the samples when none are held (below DIR_SOUND, "DEFAULT.WAV"
    // in place of a missing or unreadable file) and counts the cache-in.
    void CacheIn();
    void CacheOut();
    bool HasData() const { return buffer != 0; }

    zSTRING name;
    int32_t size = 0;          // bytes of 16-bit sample data
    float lengthMs = 0.0f;
    plat::sound::WaveInfo info;
    plat::sound::BufferId buffer = 0;
    int refCtr = 1;
    int loadCount = 0;
    int decompressed = 0;      // stored compressed and decoded on loading

private:
    void FreeData();
    bool LoadFile(const zSTRING& fileName, const zSTRING& shownName);
};

// The cache of waves, sorted by name, guarded by one lock.
class zCWaveCache {
public:
    static zCWaveCache& Instance();
    zCWaveData* Acquire(const zSTRING& upperName);
    void Release(zCWaveData* wave);
    zCCriticalSection& Lock() { return lock; }
    int Count() const { return static_cast<int>(waves.size()); }
    // Bytes of wave data in memory.
    int32_t waveMemory = 0;
    // Rebuilt every frame: the waves that playing sounds use.
    std::vector<zCWaveData*> inUse;

private:
    std::vector<zCWaveData*> waves;
    zCCriticalSection lock;
};

// One variant: the C_SFX record (68 bytes) followed by the engine's fields.
struct zTSfxVariant {
    static constexpr uint32_t kScriptSize = 68;
    // Offsets of the script record.
    static constexpr uint32_t kFile = 0, kPitchOffset = 20, kPitchVariance = 24, kVolume = 28, kLoop = 32,
                              kLoopStart = 36, kLoopEnd = 40, kReverbLevel = 44, kEffectName = 48;

    zTSfxVariant();
    ~zTSfxVariant();

    // Script values; the record is what the script parser fills.
    zCScriptBlock record;
    zSTRING GetFile() const { return record.GetString(kFile); }
    void SetFile(const zSTRING& name) { record.SetString(kFile, name); }
    float GetPitchOffset() const { return record.GetFloat(kPitchOffset); }
    void SetPitchOffset(float p) { record.SetFloat(kPitchOffset, p); }
    float GetPitchVariance() const { return record.GetFloat(kPitchVariance); }
    int GetVolume() const { return record.GetInt(kVolume); }
    bool GetLoop() const { return record.GetInt(kLoop) != 0; }
    void SetLoop(bool loop) { record.SetInt(kLoop, loop ? 1 : 0); }
    int GetLoopStart() const { return record.GetInt(kLoopStart); }
    int GetLoopEnd() const { return record.GetInt(kLoopEnd); }
    float GetReverbLevel() const { return record.GetFloat(kReverbLevel); }
    zSTRING GetEffectName() const { return record.GetString(kEffectName); }

    // At every start: volume and pan from the script, the wave loaded, the
    // rate from the wave shifted by the pitch offset.
    void Prepare();
    int GetWaveRate() const;

    zSTRING instanceName;
    int effectiveVolume = 127;
    int effectiveRate = 0;
    int pan = 64;
    zCWaveData* wave = nullptr;  // one reference
};

struct zTSfxChannel {
    ~zTSfxChannel();
    int currentVariant = -1;
    int useCount = 1;
    int loaded = 0;
    std::vector<zTSfxVariant*> variants;
};

class zCSndFX_MSS : public zCSoundFX {
public:
    zCSndFX_MSS() = default;
    ~zCSndFX_MSS() override;

    int LoadData() override;
    int ReleaseData() override;
    int32_t GetDataSize() override;

    int CountChannels() override { return static_cast<int>(channels.size()); }
    int CountVariants(int channel) override;
    void SelectChannelVariant(int channel, int variant) override;
    float GetLengthMs() override;
    float GetPanning() override { return pan; }
    void SetPanning(float p) override;
    float GetVolumeFactor() override { return volumeFactor; }
    void SetVolumeFactor(float f) override;
    int GetPlaybackRate() override { return rate; }
    void SetPlaybackRate(int r) override;
    void SetLoop(bool loop) override;
    bool GetLoop() override;
    void SetHaltProtection(bool on) override { haltProtection = on ? 1 : 0; }
    bool HasHaltProtection() override { return haltProtection != 0; }

    // Marks a channel requested and takes one more reference for the caller;
    // null (with a Fault) when the script has no such channel.
    zCSndFX_MSS* LoadChannel(int index);
    zTSfxVariant* GetSelectedVariant();
    // Marks the effect used, or asks for it to be cached in.
    void TouchData();

    float volumeFactor = 1.0f;
    float pan = -2.0f;
    int rate = 44100;
    int haltProtection = 0;
    int selectedChannel = 0;
    int selectedVariant = 0;
    int requestedVariant = -1;
    std::vector<zTSfxChannel*> channels;

private:
    friend class zCSndSys_MSS;
};

// One started sound.
struct zTPlayingSound {
    enum : uint8_t { kPlaying = 1, kLoop = 2, kAmbient = 4, k3D = 8, kInUse = 16 };

    int handle = 0;
    plat::sound::VoiceId sample2D = -1;
    plat::sound::VoiceId sample3D = -1;
    int age = 0;
    int loopMode = 0;
    float radius = -1.0f;
    float reverb = 0.0f;
    float pitchOffset = zTSound3DState::kNoPitchOffset;
    float volumeFactor = 1.0f;
    float obstruction = 0.0f;
    float targetObstruction = 0.0f;
    float targetVolumeFactor = 1.0f;
    int dampingTime = 0;
    uint8_t flags = 0;
    uint8_t pan = 64;
    uint8_t volume = 127;
    int32_t rate = 44100;  // kept whole, clamped to what the output takes
    int silentTime = 0;
    int listenerFrame = 0;
    zVECTOR3 lastPosition;
    float lastUpdateTime = 0.0f;
    float coneAngle = 360.0f;        // inner cone of a 3D voice, as last set
    zCVob* vob = nullptr;            // one reference
    zTSfxVariant* variant = nullptr;
    zCSndFX_MSS* effect = nullptr;   // one reference

    int GetSlot() const { return (flags >> 5) & 7; }
    void SetSlot(int slot) { flags = static_cast<uint8_t>((flags & 0x1F) | ((slot & 7) << 5)); }
    bool Is3D() const { return (flags & k3D) != 0; }
    bool IsAmbient() const { return (flags & kAmbient) != 0; }
    bool IsPlaying() const { return (flags & kPlaying) != 0; }
    bool IsInUse() const { return (flags & kInUse) != 0; }
    plat::sound::VoiceId Sample() const { return Is3D() ? sample3D : sample2D; }
    // Volume by distance to the listener, 0..1.
    float GetDistanceVolume() const;
    // Eases the volume factor and obstruction toward their targets.
    void UpdateLocationDamping(bool immediate);
    bool AcquireSampleHandle();
};

class zCSndSys_MSS : public zCSoundSystem {
public:
    // Closes the sound output without tearing the system down: the fast
    // exit's last word to the audio device.
    static void CloseOutputForExit();

    zCSndSys_MSS();
    ~zCSndSys_MSS() override;

    bool IsOutputOpen() const { return outputOpen; }
    const char* GetOutputError() const { return outputError.ToChar(); }
    static zCSndSys_MSS* GetActive() { return active; }

    zCSoundFX* CreateSoundFromFile(const zSTRING& fileName) override;
    zCSoundFX* CreateSoundFromScript(const zSTRING& instanceName) override;
    zCScriptParser* GetSfxParser() override { return parser; }
    float GetWaveLengthMs(const zSTRING& name) override;
    void SetDigitalMasterLevel(float level) override;
    float GetDigitalMasterLevel() override { return config.volume; }
    int Start2DWithSettings(zCSoundFX* effect, int slot, int rate, float volume, float pan) override;
    int Start2DSimple(zCSoundFX* effect, int slot) override;
    int Start3DFromFile(const zSTRING& fileName, zCVob* vob, int slot, zTSound3DState* state) override;
    int PlaySound3D(zCSoundFX* effect, zCVob* vob, int slot, zTSound3DState* state) override;
    int PlaySound3DAmbient(zCSoundFX* effect, zCVob* vob, int slot, zTSound3DState* state);
    void Halt(const int& handle) override;
    void HaltAll() override;
    bool Read3DState(const int& handle, zTSound3DState* state) override;
    bool Update3D(const int& handle, zTSound3DState* state) override;
    void Read2DState(const int& handle, int& rate, float& volume, float& pan) override;
    void RefreshState(const int& handle, int rate, float volume, float pan) override;
    bool IsStillPlaying(const int& handle) override;
    void UpdateFrame() override;
    void AttachListener(zCVob* vob) override;
    void SelectRoomType(int preset, float weight) override;
    void EnableReverb(bool on) override;
    bool UsesReverb() override { return reverbEnabled != 0; }
    int CountProviders() override;
    const zSTRING* DescribeProvider(int index) override;
    bool ChooseProvider(int) override { return true; }
    void SelectSpeakerLayout(int index) override;
    int GetSpeakerLayout() override { return speakerLayout; }
    void SetOcclusionLevel(float level) override { occlusionLevel = level; }
    float GetCpuLoad() override;

    // Introspection for the console and tests.
    int GetRoomType() const { return roomType; }
    float GetRoomWeight() const { return roomWeight; }
    int GetProviderIndex() const { return providerIndex; }
    const zSTRING& GetProviderName() const { return providerName; }
    int GetOutputRate() const { return outputRate; }
    const zTSndSysConfig& GetConfig() const { return config; }
    zTPlayingSound* FindPlayingSoundRecord(int handle);
    int CountPlayingSounds() const { return static_cast<int>(playing.size()); }
    int CountRecords() const { return static_cast<int>(pool.size()); }
    zCVob* GetListener() const { return listener; }
    float GetOcclusionLevel() const { return occlusionLevel; }
    // The listener's frame: inverse of its transform.
    const zMATRIX4& GetListenerInverse() const { return listenerInverse; }

    static const char* const kProviderTable[5][4];

    // The developer console's sound commands ("SOUNDSTAT", "TOGGLE
    // SOUNDUPDATE", "TOGGLE SOUNDINFO", "ZTOGGLE SHOWSOUNDS").
    static int EvalConsoleCommand(const zSTRING& line, zSTRING& reply);
    bool debugMessages = false;
    bool showSounds = false;
    bool updateOff = false;

private:
    friend struct zCSndSys_MSSTestAccess;
    // For the next instance: an output without hardware that the caller mixes
    // with plat::sound::Render, and a parser that already holds the sound
    // script (not owned; none: the system compiles or loads "system\sfx.src").
    static bool loopbackOutput;
    static zCScriptParser* presetParser;

    friend struct zTPlayingSound;

    bool InitializeOutput();
    bool OpenProvider(int index);
    void ReadScriptConfig();
    zTPlayingSound* AcquirePlayingSound();
    void ReleasePlayingSound(zTPlayingSound* record);
    int FindPlayingSound(int handle) const;
    void InsertPlaying(zTPlayingSound* record);
    int CommonStart(zCSndFX_MSS* effect, zTSfxVariant*& variant);
    int RandomRate(const zTSfxVariant* variant) const;
    void UpdatePlayingSounds();
    void UpdateAmbient(zTPlayingSound* record, zTSound3DState* state);
    void TakeUpdateState(zTPlayingSound* record, const zTSound3DState* state);
    int AbandonRecord(zTPlayingSound* record);
    // Starts a new voice or resumes a stopped one, unless it plays already.
    void StartOrResume(zTPlayingSound* record, plat::sound::VoiceId voice, bool fresh);
    void PositionVoice(zTPlayingSound* record);
    void ApplyAmbientFilter(zTPlayingSound* record);
    void ReleasePooledHandles();
    void BuildEffectChannel(zCSndFX_MSS* effect, zTSfxChannel* channel, const zSTRING& first);
    float ListenerDistance(const zCVob* vob) const;
    void ApplyVoiceGain(plat::sound::VoiceId voice, int volume127, float extra);

    static zCSndSys_MSS* active;

    int speakerLayout = 0;
    int roomType = 0;
    int reverbEnabled = 0;
    zCScriptParser* parser = nullptr;
    bool ownsParser = false;
    zTSndSysConfig config;
    bool outputOpen = false;
    zSTRING outputError;
    int outputRate = 0;
    int providerIndex = -1;
    zSTRING providerName;
    bool reverbFilter = false;
    float roomWeight = 1.0f;
    float occlusionLevel = 0.0f;
    zCVob* listener = nullptr;
    zMATRIX4 listenerInverse = zMATRIX4::Identity;
    std::vector<zTPlayingSound*> playing;  // sorted by handle
    std::vector<zTPlayingSound*> pool;
    zTPlayingSound* lastReleased = nullptr;
    std::vector<plat::sound::VoiceId> pool2D;
    std::vector<plat::sound::VoiceId> pool3D;
    int handleCounter = 0;
    std::vector<zSTRING> providerNames;

    // (needed by the sound console)
public:
    // The started sounds, sorted by handle.
    const std::vector<zTPlayingSound*>& GetPlayingRecords() const { return playing; }
    // The configuration record the preferences editor writes into (not
    // applied to the running output).
    zTSndSysConfig& GetConfigForEditing() { return config; }
    // Applies the variant's current script values (volume, pitch, loop)
    // again to a playing sound of it; with a new wave the voice starts over
    // with the variant's samples.
    void ReapplyVariant(zTPlayingSound* record, bool newWave);
};

// Approximate distance of two points (no square root), as every volume uses.
float zSoundApproxDistance(const zVECTOR3& a, const zVECTOR3& b);
