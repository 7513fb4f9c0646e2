/*
 * Plays sound effects through the sound output and keeps track of what is playing. An effect has
 * channels, a channel has variants, and a variant shares its samples through the wave cache. A
 * start picks a variant, takes a record, tries to get a voice and enters the record in a list
 * sorted by handle, which is how later calls find it. 3D and ambient sounds may be on the list
 * without a voice while they are out of earshot. The per-frame step refreshes the listener's
 * matrix, removes finished sounds, gives back idle voices and unlocks effects that are no longer
 * heard. Records hold references to their effect and object, so these outlive the sound.
 */
#include "engine/audio/zSndMSS.h"

#include "engine/audio/zMusic.h"
#include "engine/audio/zSndDebug.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zCrashReport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/script/zParser.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/ui/zConsole.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "platform/error/error.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Records, the editors and the static console handler reach the sound system through this pointer.
// The constructor sets it, and the destructor clears it if it still names that instance.
zCSndSys_MSS* zCSndSys_MSS::active = nullptr;

// Identifier, display name, provider file, the provider's own name. All rows
// are served by the one output; the table stays for the options menu and the
// ini file.
const char* const zCSndSys_MSS::kProviderTable[5][4] = {
    {"MILESFAST", "Miles Fast", "MSSFAST.M3D", "Miles Fast 2D Positional Audio"},
    {"DIRECTSOUND_HW", "DirectSound HW", "MSSDS3DH.M3D", "DirectSound3D Hardware Support"},
    {"EAX", "EAX 2", "MSSEAX2.M3D", "Creative Labs EAX 2 (TM)"},
    {"DOLBY", "Dolby Surround", "MSSDOLBY.M3D", "Dolby Surround"},
    {"RSX", "RADGameTools RSX", "MSSRSX.M3D", "RAD Game Tools RSX 3D Audio"},
};

namespace {

// The number of records made at start-up. AcquirePlayingSound also searches this first part of the
// pool before it looks at the rest.
constexpr int kInitialRecords = 50;
constexpr int kMaxOutputRate = 192000;

// Starts at a fixed value and is not seeded from the clock, so each run of the program draws the
// same sequence.
uint32_t g_randSeed = 1;

// The runtime's generator (0..32767).
int SoundRand() {
    // The unsigned product wraps around on purpose. From the first seed 1 it becomes 2745024,
    // whose upper bits give 41.
    g_randSeed = g_randSeed * 214013u + 2531011u;
    return static_cast<int>((g_randSeed >> 16) & 0x7FFF);
}

// Looks the row up by its identifier, so the table can be reordered without changing a number
// here.
int DefaultProviderRow() {
    for (int i = 0; i < 5; ++i)
        if (zSTRING(zCSndSys_MSS::kProviderTable[i][0]) == "MILESFAST") return i;
    return 0;
}

// A volume of -1 means that none was given and counts as full. Only the upper end is limited; the
// callers clamp the finished product at zero.
float ClampVolume(float v) { return v == -1.0f ? 1.0f : std::min(v, 1.0f); }

// Pan -1 gives 0, pan 0 gives 63 and pan 1 gives 127. The special value -2 means no pan given and
// yields 64, which Read2DState turns back into -2.
int PanToByte(float pan) { return pan == -2.0f ? 64 : static_cast<int>((pan + 1.0f) / 2.0f * 127.0f); }

// Pitch is counted in semitones: the two factors are the twelfth root of two and its inverse. At
// 22050 Hz, +12 gives about 44100 and -12 about 11025. The marker for no offset must be caught
// first, or it would be taken for a pitch.
float RateShift(float rate, float pitch) {
    if (pitch == zTSound3DState::kNoPitchOffset || pitch == 0.0f) return rate;
    return pitch > 0 ? rate * std::pow(1.0594631f, pitch) : rate * std::pow(0.9438743f, -pitch);
}

bool IsInstanceOfSfx(zCScriptParser* parser, const zSTRING& name) {
    const int index = parser->FindSymbolIndex(name);
    return index >= 0 && parser->IsInstanceOfClass(index, "C_SFX");
}

zVECTOR3 VobPos(const zCVob* vob) { return vob->GetWorldPos(); }

}  // namespace

// Estimates the distance without a square root: fifteen sixteenths of the longest side plus three
// eighths of the other two. Sides of 300, 400 and 0 give 375 + 112.5 = 487.5 where the exact value
// is 500. The hearing radius and the volume both use this measure, so they agree with each other.
float zSoundApproxDistance(const zVECTOR3& a, const zVECTOR3& b) {
    float d[3] = {std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)};
    std::sort(d, d + 3);
    const float m = d[2];
    const float s = d[0] + d[1];
    return m - m * 0.0625f + s * 0.25f + s * 0.125f;
}

// ============================================================================
// Waves

zCWaveData::zCWaveData(const zSTRING& upperName) : name(upperName) {}

zCWaveData::~zCWaveData() {
    if (refCtr != 0) zERR_FAULT("C: zSndMSS(zCWaveData::~zCWaveData()) refCtr not zero!");
    FreeData();
}

// The test of the buffer lets this be called repeatedly without taking the size off the total
// twice. The format and the length in milliseconds are kept, so a length can still be told after
// the samples are gone.
void zCWaveData::FreeData() {
    if (buffer) {
        plat::sound::DeleteBuffer(buffer);
        buffer = 0;
        // Taken off the total while the size is still known; it is set to zero below.
        zCWaveCache::Instance().waveMemory -= size;
    }
    size = 0;
}

// False tells CacheIn to try the default wave, true tells it to stop trying. A file that is
// missing or cannot be decoded gives false. One that exists but cannot be opened, or that the
// output refuses, gives true although there is no buffer, so success has to be read from the
// buffer and not from the result.
bool zCWaveData::LoadFile(const zSTRING& fileName, const zSTRING& shownName) {
    std::unique_ptr<zFILE> file(zNewFileObject(zSTRING()));
    if (!file) return false;
    const zSTRING soundDir = zoptions ? zoptions->GetDirectoryText(DIR_SOUND) : zSTRING();
    if (file->SearchFile(fileName, soundDir, true) != 0) return false;
    if (file->Open(false) != 0) {
        zERR_FAULT("C: zCWaveData::CacheIn(): could not open file: " + shownName);
        return true;  // found, but stays empty
    }
    zSTRING bytes;
    const int rc = file->ReadWholeFile(bytes);
    file->Close();
    std::vector<int16_t> samples;
    plat::sound::WaveInfo wave;
    if (rc != 0 || !plat::sound::DecodeWave(bytes.data(), bytes.size(), wave, samples)) {
        zERR_FAULT("C: zCWaveData::CacheIn(): could not open file: " + shownName + " (" +
                   zSTRING(plat::LastError().c_str()) + ")");
        return false;
    }
    buffer = plat::sound::CreateBuffer(samples.data(), wave.frames, wave.channels, wave.rate);
    if (!buffer) {
        zERR_FAULT("C: zCWaveData::CacheIn(): the output refused " + shownName);
        return true;
    }
    info = wave;
    // The size counts decoded 16-bit samples, not the bytes of the file: one second of mono at
    // 22050 Hz is 44100 bytes.
    size = static_cast<int32_t>(samples.size() * sizeof(int16_t));
    lengthMs = wave.lengthMs;
    decompressed = wave.adpcm ? 1 : 0;
    zCWaveCache::Instance().waveMemory += size;
    return true;
}

// Loads the samples if they are not there and raises the load count in either case, so each call
// needs its own CacheOut. When the default wave steps in, its samples are stored under this wave's
// name.
void zCWaveData::CacheIn() {
    if (!buffer) {
        // A file that cannot be found or read plays the default wave instead.
        if (!LoadFile(name, name) && !buffer) {
            if (!LoadFile("DEFAULT.WAV", "DEFAULT.WAV") && !buffer) {
                zERR_FAULT("C: zSndMSS(zCWaveData::zCWaveData): Wave not found: DEFAULT.WAV");
            }
        }
    }
    // The length comes from the header; every cache-in is counted.
    ++loadCount;
}

// The load count decides about the samples, the reference count about the object. At zero loads
// the samples go, but the wave stays in the cache and can be loaded again. The count does not fall
// below zero.
void zCWaveData::CacheOut() {
    if (loadCount > 0) --loadCount;
    if (loadCount == 0) FreeData();
}

zCWaveCache& zCWaveCache::Instance() {
    static zCWaveCache cache;
    return cache;
}

// The list is sorted by name, which the binary search relies on; inserting at the position found
// keeps it so. Each call also counts as one cache-in. The lock is held while the file is read, so
// two threads cannot create the same wave twice.
zCWaveData* zCWaveCache::Acquire(const zSTRING& upperName) {
    lock.Lock();
    auto it = std::lower_bound(waves.begin(), waves.end(), upperName,
                               [](const zCWaveData* w, const zSTRING& key) { return w->name < key; });
    zCWaveData* wave;
    if (it != waves.end() && (*it)->name == upperName) {
        wave = *it;
        ++wave->refCtr;
    } else {
        wave = new zCWaveData(upperName);
        waves.insert(it, wave);
    }
    wave->CacheIn();
    lock.Unlock();
    return wave;
}

// Accepts null, as a variant may never have loaded a wave. The wave leaves both lists before it is
// deleted, so neither the name search nor the per-frame step can meet a dead pointer.
void zCWaveCache::Release(zCWaveData* wave) {
    if (!wave) return;
    lock.Lock();
    if (--wave->refCtr <= 0) {
        // Set to exactly zero because the destructor reports any other value.
        wave->refCtr = 0;
        waves.erase(std::remove(waves.begin(), waves.end(), wave), waves.end());
        inUse.erase(std::remove(inUse.begin(), inUse.end(), wave), inUse.end());
        delete wave;
    }
    lock.Unlock();
}

// ============================================================================
// Variants, channels, effects

zTSfxVariant::zTSfxVariant() : record(kScriptSize) {
    // An effect made straight from a file has no script instance and plays with these values: full
    // volume, no loop, no pitch change and a loop end of -1.
    record.SetFloat(kPitchOffset, 0.0f);
    record.SetFloat(kPitchVariance, 0.0f);
    record.SetInt(kVolume, 127);
    record.SetInt(kLoop, 0);
    record.SetInt(kLoopStart, 0);
    record.SetInt(kLoopEnd, -1);
    record.SetFloat(kReverbLevel, 0.5f);
}

zTSfxVariant::~zTSfxVariant() {
    // No sound plays a variant of a dying effect: every playing sound holds
    // a reference to its effect.
    zCWaveCache::Instance().Release(wave);
    wave = nullptr;
}

// Returns 0 when there are no samples. The starts clamp the rate to at least 1 before it reaches a
// voice.
int zTSfxVariant::GetWaveRate() const { return wave && wave->HasData() ? wave->info.rate : 0; }

// Brings the variant into a playable state before each start: volume and pan go back to the
// record's values, the samples are loaded if needed, and the rate is worked out from the wave.
// Anything a setter wrote into those three fields earlier is overwritten.
void zTSfxVariant::Prepare() {
    effectiveVolume = GetVolume();
    pan = 64;
    zCWaveCache& cache = zCWaveCache::Instance();
    if (!wave) {
        wave = cache.Acquire(GetFile());
    } else if (!wave->HasData()) {
        // CacheIn changes counts shared with other threads and does not lock by itself. Acquire
        // above does, which is why the lock is not taken around both branches.
        cache.Lock().Lock();
        wave->CacheIn();
        cache.Lock().Unlock();
    }
    if (!wave->HasData()) {
        effectiveRate = 0;
        return;
    }
    // A wave of 22050 Hz with an offset of 12 semitones is prepared at about 44100 Hz.
    effectiveRate = static_cast<int>(RateShift(static_cast<float>(wave->info.rate), GetPitchOffset()));
}

zTSfxChannel::~zTSfxChannel() {
    for (zTSfxVariant* v : variants) delete v;
}

zCSndFX_MSS::~zCSndFX_MSS() {
    for (zTSfxChannel* c : channels) delete c;
    channels.clear();
    // The last Release destroys an effect; anything else leaves holders
    // with a dangling pointer.
    if (GetRefCtr() != 0) zERR_FAULT("C: zSndMSS(zCSndFX_MSS:Destructor): Reference Counter not zero !");
}

// Each call adds one load to every wave of the effect, whether it was already there or is acquired
// now. ReleaseData takes one off again.
int zCSndFX_MSS::LoadData() {
    zCWaveCache& cache = zCWaveCache::Instance();
    for (zTSfxChannel* c : channels) {
        for (zTSfxVariant* v : c->variants) {
            if (v->wave) {
                cache.Lock().Lock();
                v->wave->CacheIn();
                cache.Lock().Unlock();
            } else {
                v->wave = cache.Acquire(v->GetFile());
            }
        }
    }
    return 1;
}

// Gives up the samples but keeps the variants' references to their waves, so Prepare or LoadData
// can bring the samples back without a search by name.
int zCSndFX_MSS::ReleaseData() {
    zCWaveCache& cache = zCWaveCache::Instance();
    cache.Lock().Lock();
    for (zTSfxChannel* c : channels)
        for (zTSfxVariant* v : c->variants)
            if (v->wave) v->wave->CacheOut();
    cache.Lock().Unlock();
    return 1;
}

void zCSndFX_MSS::TouchData() {
    if (GetCacheState() == zRES_STATE_IN) {
        MarkUsed();
    } else {
        CacheIn(-1.0f);
    }
}

// A wave used by several variants is counted once for each of them, so the sum can be larger than
// the memory really taken.
int32_t zCSndFX_MSS::GetDataSize() {
    int32_t total = 0;
    zCWaveCache& cache = zCWaveCache::Instance();
    cache.Lock().Lock();
    for (zTSfxChannel* c : channels)
        for (zTSfxVariant* v : c->variants)
            if (v->wave) total += v->wave->size;
    cache.Lock().Unlock();
    return total;
}

// no caller here: defined by the sound effect's interface; nothing in this program asks for the variant count
int zCSndFX_MSS::CountVariants(int channel) {
    if (channel < 0 || channel >= CountChannels()) return 0;
    return static_cast<int>(channels[static_cast<size_t>(channel)]->variants.size());
}

// no caller here: defined by the sound effect's interface; this program plays the channel an effect was made for
void zCSndFX_MSS::SelectChannelVariant(int channel, int variant) {
    // Remembered even if the channel does not exist, because CommonStart reads this value at the
    // next start.
    requestedVariant = variant;
    // A channel the effect does not have is not selected.
    if (channel < 0 || channel >= CountChannels()) return;
    selectedChannel = channel;
    zTSfxChannel* c = channels[static_cast<size_t>(channel)];
    const int n = static_cast<int>(c->variants.size());
    if (n < 2) {
        selectedVariant = c->currentVariant = 0;
        return;
    }
    int chosen = variant;
    // A variant of -1 asks for a random one, drawn with the same rounding as in CommonStart.
    if (variant == -1) chosen = static_cast<int>(static_cast<float>(SoundRand()) * (n - 1) / 32767.0f + 0.5f);
    chosen = std::clamp(chosen, 0, n - 1);
    selectedVariant = c->currentVariant = chosen;
}

// The selection is clamped to the variants there are; null is returned just for an unknown channel
// or one without variants.
zTSfxVariant* zCSndFX_MSS::GetSelectedVariant() {
    if (selectedChannel < 0 || selectedChannel >= CountChannels()) return nullptr;
    zTSfxChannel* c = channels[static_cast<size_t>(selectedChannel)];
    if (c->variants.empty()) return nullptr;
    return c->variants[static_cast<size_t>(std::clamp(selectedVariant, 0, static_cast<int>(c->variants.size()) - 1))];
}

float zCSndFX_MSS::GetLengthMs() {
    TouchData();
    zTSfxVariant* v = GetSelectedVariant();
    if (!v) return 0.0f;
    if (!v->wave) v->wave = zCWaveCache::Instance().Acquire(v->GetFile());
    return v->wave->lengthMs;
}

// The per-variant values the setters write stay in their fields' ranges
// whatever the caller passes (pan and volume 0..127, a rate in Hz the
// output can play); the effect keeps the value as given.

// no caller here: defined by the sound effect's interface; sounds get their pan when they start
void zCSndFX_MSS::SetPanning(float p) {
    pan = p;
    // The marker -2 and values that are not finite go to the middle, 64. Everything else is
    // limited to -1..1 first, so the byte stays within 0..127.
    const int byte = p == -2.0f || !std::isfinite(p) ? 64 : PanToByte(std::clamp(p, -1.0f, 1.0f));
    for (zTSfxChannel* c : channels)
        for (zTSfxVariant* v : c->variants) v->pan = byte;
}

// no caller here: defined by the sound effect's interface; sounds get their volume when they start
void zCSndFX_MSS::SetVolumeFactor(float f) {
    volumeFactor = f;
    // The markers and limits match those of the pan: -1 or a value that is not finite means full
    // volume. A factor of 0.5 on a record volume of 100 gives 50.
    const float factor = f == -1.0f ? 1.0f : std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 1.0f;
    for (zTSfxChannel* c : channels)
        for (zTSfxVariant* v : c->variants)
            v->effectiveVolume =
                static_cast<int>(std::clamp(factor * static_cast<float>(v->GetVolume()), 0.0f, 127.0f));
}

// no caller here: defined by the sound effect's interface; sounds get their rate when they start
void zCSndFX_MSS::SetPlaybackRate(int r) {
    rate = r;
    for (zTSfxChannel* c : channels) {
        for (zTSfxVariant* v : c->variants) {
            // A rate of -1 restores the wave's own rate. Zero and other negative values leave the
            // variants alone.
            if (r != -1) {
                if (r > 0) v->effectiveRate = std::min(r, kMaxOutputRate);
            } else if (v->wave && v->wave->HasData()) {
                v->effectiveRate = v->wave->info.rate;
            }
        }
    }
}

void zCSndFX_MSS::SetLoop(bool loop) {
    for (zTSfxChannel* c : channels)
        for (zTSfxVariant* v : c->variants) v->SetLoop(loop);
}

// The first variant of the first channel answers for the whole effect, since SetLoop gives all
// variants the same value.
bool zCSndFX_MSS::GetLoop() {
    if (channels.empty() || channels[0]->variants.empty()) return false;
    return channels[0]->variants[0]->GetLoop();
}

// Returns this same effect with one more reference, so the caller releases it just as it would a
// newly made one. Null leaves the counts untouched.
zCSndFX_MSS* zCSndFX_MSS::LoadChannel(int index) {
    if (index < 0 || index >= CountChannels()) {
        zERR_FAULT("C: zSndMSS(zCSndFX_MSS::LoadChannel) channel not known. INSTANCE " + GetObjectName() + "_V" +
                   zSTRING(index));
        return nullptr;
    }
    zTSfxChannel* c = channels[static_cast<size_t>(index)];
    c->loaded = 1;
    ++c->useCount;
    AddReference();
    return this;
}

// ============================================================================
// The system: start-up and shutdown

bool zCSndSys_MSS::loopbackOutput = false;
zCScriptParser* zCSndSys_MSS::presetParser = nullptr;
void zCSndSys_MSS::CloseOutputForExit() { plat::sound::Close(); }

namespace {
// The global pointer is cleared before the delete, so code that runs during the destruction, or a
// second crash callback, finds no half-destroyed system.
void SoundEmergencyShutdown() {
    if (g_soundSystem) {
        zCSoundSystem* sys = g_soundSystem;
        g_soundSystem = nullptr;
        delete sys;
    }
}
}  // namespace

// The order is fixed by what the steps read: the parser supplies the configuration, the
// configuration the output's format, and the room and speaker choices come after the output. A
// failed output does not stop the constructor; zCreateSoundSystem checks for it afterwards.
zCSndSys_MSS::zCSndSys_MSS() {
    AddCrashCallback(&SoundEmergencyShutdown);
    defaultRadius = 3500.0f;
    active = this;
    for (int i = 0; i < 5; ++i) providerNames.emplace_back(kProviderTable[i][1]);
    if (zoptions) zoptions->ChangeDir(DIR_SCRIPTS);
    if (presetParser) {
        parser = presetParser;
    } else {
        parser = new zCScriptParser;
        ownsParser = true;
        if (parser->CompileOrLoad("system\\sfx.src") == 0) parser->LinkCode();
    }
    // Script instances are written into blocks of these sizes, so the class sizes are verified
    // before any instance is read.
    parser->VerifyClassSizeByName("C_SFX", static_cast<int>(zTSfxVariant::kScriptSize));
    parser->VerifyClassSizeByName("C_SNDSYS_CFG", static_cast<int>(zTSndSysConfig::kScriptSize));
    ReadScriptConfig();
    outputOpen = InitializeOutput();
    if (reverbEnabled) SelectRoomType(0, 0.0f);
    if (zoptions) SelectSpeakerLayout(zoptions->GetInt("INTERNAL", "soundSpeakerIndex", 0));
    // The commands are static and reach the system through the active pointer, so one registration
    // serves every later instance.
    static bool registered = false;
    if (!registered) {
        registered = true;
        zCConsole& con = zCConsole::mainConsole;
        con.AddCommand("TOGGLE SOUNDINFO", "Toggles sound debugging messages");
        con.AddCommand("ZTOGGLE SHOWSOUNDS", "Toggles sound debugging messages(2)");
        con.AddCommand("EDIT SOUNDSYSPREFS", "edits sound system preferences");
        con.AddCommand("EDIT SOUND", "edits a sound effect");
        con.AddCommand("SOUNDSTAT", "shows sound mem used");
        con.AddCommandHandler(&zCSndSys_MSS::EvalConsoleCommand);
    }
    for (int i = 0; i < kInitialRecords; ++i) pool.push_back(new zTPlayingSound);
}

// The defaults are set first and stay when the script has no such instance or it cannot be read.
// They are also copied into the block, so a field the script leaves out keeps its default instead
// of becoming zero.
void zCSndSys_MSS::ReadScriptConfig() {
    config = zTSndSysConfig{};
    const int index = parser->FindSymbolIndex("SNDSYSCONFIG");
    if (index < 0 || !parser->IsInstanceOfClass(index, "C_SNDSYS_CFG")) return;
    zCScriptBlock block(zTSndSysConfig::kScriptSize);
    block.SetFloat(0, config.volume);
    block.SetInt(4, config.bitsPerSample);
    block.SetInt(8, config.sampleRate);
    block.SetInt(12, config.useStereo);
    block.SetInt(16, config.numChannels);
    if (parser->InitInstanceObjectAt(index, &block)) {
        config.volume = block.GetFloat(0);
        config.bitsPerSample = block.GetInt(4);
        config.sampleRate = block.GetInt(8);
        config.useStereo = block.GetInt(12);
        config.numChannels = block.GetInt(16);
        config.providerName = block.GetString(20);
    }
}

bool zCSndSys_MSS::InitializeOutput() {
    int row =
        zoptions ? zoptions->GetInt("INTERNAL", "soundProviderIndex", DefaultProviderRow()) : DefaultProviderRow();
    // A row outside the table is replaced and the correction written back to the options, so the
    // options menu shows the row in use.
    if (row < 0 || row > 4) {
        row = DefaultProviderRow();
        if (zoptions) zoptions->SetInt("INTERNAL", "soundProviderIndex", row);
    }
    // Has to come before the room is chosen in the constructor, because SelectRoomType does
    // nothing while reverb is off.
    EnableReverb(zoptions ? zoptions->GetBool("SOUND", "soundUseReverb", true) : true);

    // The output: the wanted format first, then lower rates and widths.
    const int channels = config.useStereo ? 2 : 1;
    const int sampleIndex = zoptions ? zoptions->GetInt("INTERNAL", "soundSampleRateIndex", 0) : 0;
    // The option decides the rate here, not the script: index 1 means 44100 and any other value
    // 22050.
    const int initialRate = sampleIndex == 1 ? 44100 : 22050;
    config.sampleRate = initialRate;
    int rate = initialRate;
    int bits = config.bitsPerSample;
    bool opened = false;
    // From 44100 the tries are 44100, 22050 and 11025. The next half, 5512, is below the limit, so
    // a 16-bit setting goes round once more from the first rate and an 8-bit one gives up. That
    // makes six tries at most, well inside the loop's bound.
    for (int attempt = 0; attempt < 16 && !opened; ++attempt) {
        plat::sound::DeviceConfig dc;
        dc.rate = rate;
        dc.channels = channels;
        dc.loopback = loopbackOutput;
        // Twice the configured channels within 16..64: 4 channels ask for 16 voices and 32 for 64.
        // When they run out, AcquireSampleHandle takes voices from other sounds.
        dc.maxVoices = std::clamp(config.numChannels * 2, 16, 64);
        opened = plat::sound::Open(dc);
        if (opened) break;
        rate /= 2;
        if (rate < 11025) {
            if (bits == 16) {
                bits = 8;
                rate = initialRate;
            } else {
                break;
            }
        }
    }
    if (!opened) {
        outputError = plat::LastError().c_str();
        return false;
    }
    outputRate = plat::sound::OutputRate();
    // The gain moves in steps of 1/127, so a volume of 0.5 becomes 63/127. SetDigitalMasterLevel
    // rounds the same way.
    plat::sound::SetMasterGain(static_cast<float>(static_cast<int>(config.volume * 127.0f)) / 127.0f);
    if (!OpenProvider(row)) {
        outputError = "no 3D provider";
        return false;
    }
    reverbFilter = plat::sound::HasReverb();
    return true;
}

bool zCSndSys_MSS::OpenProvider(int index) {
    // Every row is served by the output's own 3D renderer and opens.
    if (index < 0 || index > 4) index = DefaultProviderRow();
    providerIndex = index;
    providerName = kProviderTable[index][3];
    return true;
}

// Sounds end first, which moves their voices into the pools; the pools are then emptied, and the
// output is closed last because the voices belong to it. The editors go before that, as they hold
// the parser and a world callback.
zCSndSys_MSS::~zCSndSys_MSS() {
    RemoveCrashCallback(&SoundEmergencyShutdown);
    zSndDebugRelease();
    // Works on a copy of the list, since each release erases an entry from the real one.
    for (zTPlayingSound* r : std::vector<zTPlayingSound*>(playing)) ReleasePlayingSound(r);
    ReleasePooledHandles();
    for (zCObject* obj : zCSoundFX::GetStaticClassDef()->GetObjectList()) {
        // Effects can outlive the sound system through references held elsewhere. Nothing would
        // unlock them later, because that is done by the per-frame step.
        if (auto* fx = dynamic_cast<zCSoundFX*>(obj)) fx->SetCacheLocked(0);
    }
    providerIndex = -1;
    providerName.clear();
    for (auto it = pool.rbegin(); it != pool.rend(); ++it) delete *it;
    pool.clear();
    lastReleased = nullptr;
    if (listener) listener->Release();
    listener = nullptr;
    if (ownsParser) delete parser;
    parser = nullptr;
    if (active == this) active = nullptr;
    if (g_soundSystem == this) g_soundSystem = nullptr;
    if (outputOpen) plat::sound::Close();
}

void zCSndSys_MSS::SetDigitalMasterLevel(float level) {
    if (level == -1.0f) level = 1.0f;  // the output's default level
    config.volume = level;
    if (outputOpen) plat::sound::SetMasterGain(static_cast<float>(static_cast<int>(level * 127.0f)) / 127.0f);
}

// The last two rows of the table are offered only when the option is set. DescribeProvider answers
// for all five regardless.
int zCSndSys_MSS::CountProviders() {
    return zoptions && zoptions->GetInt("SOUND", "extendedProviders", 0) != 0 ? 5 : 3;
}

// The result points into the system's own list; the caller must not free it or use it after the
// system is gone.
const zSTRING* zCSndSys_MSS::DescribeProvider(int index) {
    if (index < 0 || index > 4) return nullptr;
    return &providerNames[static_cast<size_t>(index)];
}

void zCSndSys_MSS::SelectSpeakerLayout(int index) { speakerLayout = index; }

// no caller here: defined by the sound system's interface; nothing in this program shows the mixer's load
float zCSndSys_MSS::GetCpuLoad() { return plat::sound::MixLoadPercent() * 0.01f; }

// ============================================================================
// Effects

zCSoundFX* zCSndSys_MSS::CreateSoundFromFile(const zSTRING& fileName) {
    zSTRING name = fileName.Upper();
    if (name.empty()) name = "NOWAVE";
    // A name containing ".WAV" is a sound file and anything else a script instance, except that a
    // plain ".MP3" name is refused with a message.
    const bool wav = name.find(".WAV") != zSTRING::npos;
    if (name.find(".MP3") != zSTRING::npos && !wav) {
        zERR_FAULT(
            "C: SND: MP3 Files are not supported directly. You have to use a Mpeg Layer-3 file which is "
            "encapsulated into a WAV file (RIFF Format!)");
        return nullptr;
    }
    if (!wav) return CreateSoundFromScript(name);
    // The percent sign keeps effects made from files apart from script effects in the one name
    // list: "THUNDER.WAV" is stored as "%THUNDER.WAV".
    const zSTRING key = "%" + name;
    if (zCObject* found = zCSoundFX::GetStaticClassDef()->FindNamedObject(key)) {
        if (auto* fx = dynamic_cast<zCSndFX_MSS*>(found)) {
            // The effect is shared, not copied, so a loop or pitch setting made through one holder
            // is seen by the others.
            fx->AddReference();
            return fx;
        }
    }
    auto* fx = new zCSndFX_MSS;
    auto* channel = new zTSfxChannel;
    auto* variant = new zTSfxVariant;
    variant->SetFile(name);
    variant->instanceName = "Internal";
    channel->variants.push_back(variant);
    channel->loaded = 1;
    fx->channels.push_back(channel);
    // The name makes the effect findable, so the next request for the same file ends in the search
    // above.
    fx->AssignName(key);
    return fx;
}

void zCSndSys_MSS::BuildEffectChannel(zCSndFX_MSS*, zTSfxChannel* channel, const zSTRING& first) {
    // The instance itself, then NAME_A1, NAME_A2, ... while they exist.
    zSTRING instance = first;
    // The counter runs one ahead of the name: the first round tests NAME itself and then builds
    // NAME_A1 for the second. The loop ends at the first gap, so with NAME_A2 missing a NAME_A3 is
    // not read.
    for (int i = 1; IsInstanceOfSfx(parser, instance); ++i) {
        auto* v = new zTSfxVariant;
        parser->InitInstanceObject(instance, &v->record);
        zSTRING file = v->GetFile().Upper();
        // An instance without a file still becomes a variant, so the numbering of the following
        // ones does not shift.
        if (file.empty()) file = "NOWAVE";
        v->SetFile(file);
        v->instanceName = instance;
        channel->variants.push_back(v);
        instance = first + "_A" + zSTRING(i);
    }
}

zCSoundFX* zCSndSys_MSS::CreateSoundFromScript(const zSTRING& instanceName) {
    const zSTRING name = instanceName.Upper();
    // Null without a message means that the name is no sound instance; the caller decides whether
    // that matters.
    if (name.empty() || !parser || !IsInstanceOfSfx(parser, name)) return nullptr;
    // NAME_V<digit>... asks for a channel of the effect NAME.
    zSTRING base;
    int requested = -1;
    size_t from = 0;
    // Splits at the underscores and collects the words until one starts with V and a digit.
    // "DOOR_OPEN_V1" yields the base "DOOR_OPEN" and channel 1, while "DOOR_OPEN" runs through to
    // the end and leaves the request at -1.
    while (from <= name.size()) {
        size_t to = name.find('_', from);
        if (to == zSTRING::npos) to = name.size();
        const zSTRING word = name.substr(from, to - from);
        if (word.size() >= 2 && word[0] == 'V' && word[1] >= '0' && word[1] <= '9') {
            requested = word[1] - '0';
            break;
        }
        base = from == 0 ? word : base + "_" + word;
        from = to + 1;
    }
    if (requested < 0) {
        base = name;
        const size_t dot = base.find('.');
        if (dot != zSTRING::npos) base.erase(dot);
    }
    if (zoptions) zoptions->ChangeDir(DIR_SOUND);
    // Effects with channels are registered under the base name and plain ones under the full name,
    // so the search has to use the matching one.
    zCObject* found = zCSoundFX::GetStaticClassDef()->FindNamedObject(requested >= 0 ? base : name);
    auto* existing = dynamic_cast<zCSndFX_MSS*>(found);
    if (requested >= 0) {
        if (existing) return existing->LoadChannel(requested);
        auto* fx = new zCSndFX_MSS;
        // Builds every channel from _V0 on until one is missing, not only the one asked for. A
        // later request for another channel then finds this effect and needs no script access.
        for (int i = 0; IsInstanceOfSfx(parser, base + "_V" + zSTRING(i)); ++i) {
            auto* channel = new zTSfxChannel;
            BuildEffectChannel(fx, channel, base + "_V" + zSTRING(i));
            fx->channels.push_back(channel);
        }
        fx->AssignName(base);
        if (requested >= fx->CountChannels()) {
            zERR_FAULT("C: zSndMSS(zCSndFX_MSS::LoadChannel) channel not known. INSTANCE " + name);
            // The effect already has its name, so it must be released and not just dropped, or
            // later searches would find it.
            fx->Release();
            return nullptr;
        }
        fx->channels[static_cast<size_t>(requested)]->loaded = 1;
        return fx;
    }
    if (existing) {
        existing->AddReference();
        return existing;
    }
    auto* fx = new zCSndFX_MSS;
    auto* channel = new zTSfxChannel;
    BuildEffectChannel(fx, channel, name);
    channel->loaded = 1;
    fx->channels.push_back(channel);
    fx->AssignName(name);
    return fx;
}

float zCSndSys_MSS::GetWaveLengthMs(const zSTRING& name) {
    // The name as given: effects are named in upper case, so only an
    // upper-case name finds its effect. Nothing is made here.
    const zSTRING key = name.find(".WAV") != zSTRING::npos ? "%" + name : name;
    if (auto* fx = dynamic_cast<zCSoundFX*>(zCSoundFX::GetStaticClassDef()->FindNamedObject(key))) {
        return fx->GetLengthMs();
    }
    return 0.0f;
}

// ============================================================================
// Records, handles and voices

zTPlayingSound* zCSndSys_MSS::AcquirePlayingSound() {
    zTPlayingSound* r = nullptr;
    // The record released last is tried first, which saves the search when sounds end and start in
    // turn.
    if (lastReleased && !lastReleased->IsInUse()) {
        r = lastReleased;
    } else {
        for (int i = 0; i < static_cast<int>(pool.size()) && i < kInitialRecords; ++i) {
            if (!pool[static_cast<size_t>(i)]->IsInUse()) {
                r = pool[static_cast<size_t>(i)];
                break;
            }
        }
        if (!r) {
            for (zTPlayingSound* p : pool) {
                if (!p->IsInUse()) {
                    r = p;
                    break;
                }
            }
        }
        if (!r) {
            // There is no fixed limit: when every record is taken the pool grows.
            // UpdatePlayingSounds shrinks it again.
            r = new zTPlayingSound;
            pool.push_back(r);
        }
    }
    lastReleased = nullptr;
    *r = zTPlayingSound{};
    // Marks the record as taken at once, so another request cannot get it while this start is
    // still being filled in.
    r->flags = zTPlayingSound::kInUse;
    // A start counts as the update of its frame.
    const zCWorld* world = listener ? listener->GetHomeWorld() : nullptr;
    // Makes Update3D skip this sound for the rest of the frame in which it started.
    r->listenerFrame = world ? world->GetFrameCounter() : 0;
    return r;
}

// A binary search, so the list must stay sorted by handle; InsertPlaying sees to that. Returns the
// index or -1.
int zCSndSys_MSS::FindPlayingSound(int handle) const {
    auto it = std::lower_bound(playing.begin(), playing.end(), handle,
                               [](const zTPlayingSound* r, int h) { return r->handle < h; });
    if (it == playing.end() || (*it)->handle != handle) return -1;
    return static_cast<int>(it - playing.begin());
}

zTPlayingSound* zCSndSys_MSS::FindPlayingSoundRecord(int handle) {
    const int i = FindPlayingSound(handle);
    return i < 0 ? nullptr : playing[static_cast<size_t>(i)];
}

void zCSndSys_MSS::InsertPlaying(zTPlayingSound* r) {
    auto it = std::lower_bound(playing.begin(), playing.end(), r->handle,
                               [](const zTPlayingSound* p, int h) { return p->handle < h; });
    playing.insert(it, r);
    // This reference belongs to the list entry and is given back by ReleasePlayingSound. A record
    // that is not inserted has none.
    r->effect->AddReference();
}

// Ends the voices but keeps them in the pools for the next start, so they are not allocated each
// time. The object and the effect are released last, from local copies, because the record is
// wiped first and a last release may destroy the effect together with its variants.
void zCSndSys_MSS::ReleasePlayingSound(zTPlayingSound* r) {
    if (r->sample3D >= 0) {
        plat::sound::VoiceEnd(r->sample3D);
        pool3D.push_back(r->sample3D);
    }
    if (r->sample2D >= 0) {
        plat::sound::VoiceEnd(r->sample2D);
        pool2D.push_back(r->sample2D);
    }
    const int i = FindPlayingSound(r->handle);
    if (i >= 0 && playing[static_cast<size_t>(i)] == r) playing.erase(playing.begin() + i);
    zCVob* vob = r->vob;
    zCSndFX_MSS* effect = r->effect;
    *r = zTPlayingSound{};
    lastReleased = r;
    if (vob) vob->Release();
    if (effect) effect->Release();
}

// A voice with a newly set buffer is played from the beginning; one that was only stopped is
// resumed. A sound already marked as playing is left alone, so the call can be made every frame.
void zCSndSys_MSS::StartOrResume(zTPlayingSound* r, plat::sound::VoiceId voice, bool fresh) {
    if (r->IsPlaying()) return;
    r->flags |= zTPlayingSound::kPlaying;
    r->silentTime = 0;
    if (fresh) {
        plat::sound::VoicePlay(voice);
    } else {
        plat::sound::VoiceResume(voice);
    }
}

int zCSndSys_MSS::AbandonRecord(zTPlayingSound* r) {
    // A start that got no voice: the record never reached the playing list.
    if (r->vob) r->vob->Release();
    *r = zTPlayingSound{};
    lastReleased = r;
    return -1;
}

void zCSndSys_MSS::ReleasePooledHandles() {
    for (plat::sound::VoiceId v : pool3D) plat::sound::ReleaseVoice(v);
    for (plat::sound::VoiceId v : pool2D) plat::sound::ReleaseVoice(v);
    pool3D.clear();
    pool2D.clear();
}

bool zTPlayingSound::AcquireSampleHandle() {
    zCSndSys_MSS* sys = zCSndSys_MSS::GetActive();
    if (!sys) return false;
    // The 3D flag selects the pool and the kind of voice, so a start has to set it before asking
    // for a voice.
    const bool positional = Is3D();
    std::vector<plat::sound::VoiceId>& pooled = positional ? sys->pool3D : sys->pool2D;
    plat::sound::VoiceId voice = -1;
    if (!pooled.empty()) {
        voice = pooled.back();
        pooled.pop_back();
    } else {
        voice = plat::sound::AllocVoice(positional);
    }
    if (voice < 0) {
        // Take the voice of the sound that is barely audible, else of the
        // most recently started one.
        zTPlayingSound* victim = nullptr;
        for (zTPlayingSound* r : sys->playing) {
            if (r == this || r->Is3D() != positional || r->Sample() < 0) continue;
            // The first sound at or below five percent is taken without looking further, as its
            // loss is hardly noticed.
            if (r->GetDistanceVolume() <= 0.05f) {
                victim = r;
                break;
            }
        }
        if (!victim) {
            for (zTPlayingSound* r : sys->playing) {
                if (r == this || r->Is3D() != positional || r->Sample() < 0) continue;
                // Age counts frames, so the lowest is the newest sound. With equal ages the later
                // entry, which has the higher handle, is taken.
                if (!victim || r->age <= victim->age) victim = r;
            }
        }
        if (!victim) return false;
        plat::sound::VoiceId taken = victim->Sample();
        // The victim loses its voice but stays on the list as a silent sound. It can be given a
        // new voice by its next update, or it times out in UpdatePlayingSounds.
        plat::sound::ReleaseVoice(taken);
        (positional ? victim->sample3D : victim->sample2D) = -1;
        victim->flags &= static_cast<uint8_t>(~kPlaying);
        voice = plat::sound::AllocVoice(positional);
        if (voice < 0) return false;
    }
    (positional ? sample3D : sample2D) = voice;
    return true;
}

// Without a listener or an object the distance is 0; GetDistanceVolume tests both itself before it
// gets here.
float zCSndSys_MSS::ListenerDistance(const zCVob* vob) const {
    if (!listener || !vob) return 0.0f;
    return zSoundApproxDistance(VobPos(listener), VobPos(vob));
}

// Combines the variant's volume with the distance to the listener. A plain 2D sound has no
// distance, so just its volume counts. Positional and ambient sounds are silent without a listener
// or an object, and beyond their radius.
float zTPlayingSound::GetDistanceVolume() const {
    const int effective = variant ? variant->effectiveVolume : 127;
    if (!Is3D() && !IsAmbient()) return static_cast<float>(effective) / 127.0f;
    zCSndSys_MSS* sys = zCSndSys_MSS::GetActive();
    if (!sys || !sys->listener || !vob) return 0.0f;
    const float d = sys->ListenerDistance(vob);
    const float r = radius;
    if (d > r) return 0.0f;
    // The sound is at full volume within three tenths of the radius and then falls to zero at its
    // edge. With a radius of 1000 and volume 127, a distance of 300 gives 1.0, 600 gives 300 * (1
    // - 300/700) / 600 = 0.29, and 1000 gives 0. Inside the inner zone the quotient exceeds 1 and
    // is clamped.
    float inner = 0.3f * r;
    if (inner < d) inner = inner * (1.0f - (d - inner) / (r - inner));
    float v = static_cast<float>(effective) / 127.0f;
    if (d != 0.0f) v *= inner / d;
    return std::clamp(v, 0.0f, 1.0f);
}

namespace {

// What groups a sector's polygons: the sector the material leads into, else
// the "S:<sector>_" part of its name.
zSTRING SectorTag(const zCPolygon* poly) {
    const zCMaterial* material = poly ? poly->GetMaterial() : nullptr;
    if (!material) return zSTRING();
    const zSTRING& name = material->GetObjectName();
    // A material named "S:HOUSE_ROOM" yields "HOUSE"; without an underscore the rest of the name
    // after the colon is used. Names without the prefix are compared whole.
    if (name.size() > 2 && name[0] == 'S' && name[1] == ':') {
        const size_t end = name.find('_', 2);
        return zSTRING(name.substr(2, end == zSTRING::npos ? zSTRING::npos : end - 2));
    }
    return name;
}

}  // namespace

// Lets volume and obstruction glide to values that depend on where the camera and the emitter are.
// Without an outdoor sky or an object the targets stay as they are, but the glide goes on.
void zTPlayingSound::UpdateLocationDamping(bool immediate) {
    // Targets: where the camera stands (as the outdoor sky holds it) against
    // whether the emitter stands on a sector's floor.
    const auto* sky = zDYNAMIC_CAST<zCSkyControler_Outdoor>(zCSkyControler::GetActiveSkyControler());
    if (sky && vob) {
        const int m = sky->GetCameraLocation();
        const zCPolygon* ground = vob->GetFloorPolygon();
        const bool inSector = ground && ground->IsSectorPoly();
        float volumeTarget = 1.0f, obstructionTarget = 0.0f;
        const zCViewCamera* camera = zCViewCamera::activeCam;
        const zCPolygon* cameraGround =
            camera && camera->GetCameraVob() ? camera->GetCameraVob()->GetFloorPolygon() : nullptr;
        // The cases exclude each other, and what fits none of them keeps full volume without
        // obstruction. With location 0 and an emitter inside a sector, for example, the volume
        // goes to 0.6 and the obstruction to 0.5.
        if (m == 2 && !inSector) {
            volumeTarget = 0.7f, obstructionTarget = 0.3f;
        } else if (m == 1 && !inSector) {
            volumeTarget = 0.5f, obstructionTarget = 0.5f;
        } else if (m == 0 && inSector) {
            volumeTarget = 0.6f, obstructionTarget = 0.5f;
        } else if (m != 0 && inSector && cameraGround && SectorTag(cameraGround) != SectorTag(ground)) {
            volumeTarget = 0.5f, obstructionTarget = 0.5f;
        }
        // The glide restarts only when a target really changes; restarting it each frame would
        // hold it at its beginning.
        if (volumeTarget != targetVolumeFactor || obstructionTarget != targetObstruction) {
            targetVolumeFactor = volumeTarget;
            targetObstruction = obstructionTarget;
            dampingTime = 0;
        }
    }
    if (immediate) {
        // At full time the weight below is 1, so a new sound starts with its final values instead
        // of fading towards them.
        dampingTime = 1000;
    } else {
        dampingTime = std::min(1000, dampingTime + static_cast<int>(ztimer.frameMillisInt));
    }
    // A smooth rise from 0 to 1 over one second: 0 ms gives 0, 500 ms gives 0.5 and 1000 ms gives
    // 1. The weight is applied to what remains of the difference at each call, so the values
    // arrive sooner than the curve alone suggests.
    const float c =
        (std::sin(static_cast<float>(dampingTime) * 0.001f * 3.14159265f - 3.14159265f / 2.0f) + 1.0f) / 2.0f;
    volumeFactor += c * (targetVolumeFactor - volumeFactor);
    obstruction += c * (targetObstruction - obstruction);
}

// The extra factor carries what the stored volume leaves out, such as distance. The product is
// limited to 0..1 because the distance part may exceed it.
void zCSndSys_MSS::ApplyVoiceGain(plat::sound::VoiceId voice, int volume127, float extra) {
    plat::sound::VoiceSetGain(voice, std::clamp(static_cast<float>(volume127) / 127.0f * extra, 0.0f, 1.0f));
}

// Gives the voice a place relative to the listener, so the listener's inverse matrix must be
// current; UpdateFrame and AttachListener refresh it. A sound on the listener itself gets a fixed
// spot slightly above, with no matrix involved.
void zCSndSys_MSS::PositionVoice(zTPlayingSound* r) {
    const plat::sound::VoiceId voice = r->sample3D;
    if (voice < 0 || !r->vob) return;
    zVECTOR3 pos(0, 10, 0);
    zVECTOR3 at(0, 0, 1);
    if (r->vob != listener) {
        const zMATRIX4 m = listenerInverse * r->vob->trafoOSToWS;
        pos = m.GetPosition();
        at = m.GetAxisZ();
    }
    plat::sound::VoiceSetPosition(voice, pos.x, pos.y, pos.z);
    plat::sound::VoiceSetOrientation(voice, at.x, at.y, at.z);
    const zVECTOR3 now = VobPos(r->vob);
    const float elapsed = ztimer.totalMillis - r->lastUpdateTime;
    if (elapsed > 0.0f) {
        // The movement since the last call, divided by the time and by 100: 100 units in 20 ms
        // give 0.05. When no time has passed, as right after a start, the velocity is zero, which
        // also avoids the division.
        const zVECTOR3 vel = (now - r->lastPosition) * (1.0f / (elapsed * 100.0f));
        plat::sound::VoiceSetVelocity(voice, vel.x, vel.y, vel.z);
    } else {
        plat::sound::VoiceSetVelocity(voice, 0, 0, 0);
    }
    r->lastPosition = now;
    r->lastUpdateTime = ztimer.totalMillis;
}

void zCSndSys_MSS::ApplyAmbientFilter(zTPlayingSound* r) {
    const plat::sound::VoiceId voice = r->sample2D;
    if (voice < 0) return;
    // Without occlusion the filter stays open at 20000 Hz, which is 1.0 for the voice; full
    // occlusion brings it down to 200 Hz, or 0.01. If the output has no reverb filter the voice is
    // left open.
    const float cutoff = 20000.0f - occlusionLevel * 19800.0f;
    plat::sound::VoiceSetLowpass(voice, reverbFilter ? cutoff / 20000.0f : 1.0f);
    plat::sound::VoiceSetReverbSend(voice, reverbFilter && roomType != 0 ? r->reverb : 0.0f);
}

// ============================================================================
// Starts

int zCSndSys_MSS::RandomRate(const zTSfxVariant* v) const {
    const float variance = v->GetPitchVariance();
    int result = v->effectiveRate;
    // The rate is drawn between the variance in semitones below and above. At 22050 Hz and a
    // variance of 1 the result lies between 20812 and 23361.
    if (variance != 0.0f) {
        const float base = static_cast<float>(v->effectiveRate);
        const float lo = base * std::pow(0.9438743f, variance);
        const float hi = base * std::pow(1.0594631f, variance);
        result = static_cast<int>(lo + static_cast<float>(SoundRand()) / 32767.0f * (hi - lo) + 0.5f);
    }
    // The lower limit also covers a variant whose rate is 0 because it has no samples.
    return std::clamp(result, 1, kMaxOutputRate);
}

// The part shared by all starts: chooses the variant, locks the effect in memory and prepares the
// samples. Returns 0 when there is nothing to play, in which case no record has been taken and the
// caller can simply return.
int zCSndSys_MSS::CommonStart(zCSndFX_MSS* fx, zTSfxVariant*& variant) {
    // Variant choice.
    if (fx->selectedChannel < 0 || fx->selectedChannel >= fx->CountChannels()) return 0;
    zTSfxChannel* channel = fx->channels[static_cast<size_t>(fx->selectedChannel)];
    const int n = static_cast<int>(channel->variants.size());
    if (n == 0) return 0;
    int chosen = 0;
    if (n >= 2) {
        chosen = fx->requestedVariant;
        // Rounding to the nearest index gives the first and last variant half the share of the
        // others: with three variants about 25, 50 and 25 percent.
        if (chosen == -1) chosen = static_cast<int>(static_cast<float>(SoundRand()) * (n - 1) / 32767.0f + 0.5f);
        chosen = std::clamp(chosen, 0, n - 1);
    }
    fx->selectedVariant = chosen;
    variant = channel->variants[static_cast<size_t>(chosen)];
    // Locked while it plays; in memory or asked for.
    fx->SetCacheLocked(1);
    fx->TouchData();
    variant->Prepare();
    // A wave that could not be loaded ends the start here. The lock set above is lifted by the
    // next UpdateFrame, which finds none of the effect's waves in use.
    if (!variant->wave || variant->wave->size == 0) return 0;
    return 1;
}

int zCSndSys_MSS::Start2DSimple(zCSoundFX* effect, int slot) {
    return Start2DWithSettings(effect, slot, -3, -3.0f, -3.0f);
}

// Slot 0 means no slot; any other value replaces the plain sound that holds the same slot. Returns
// the handle, 0 if the start was refused, or -1 if no voice could be had.
int zCSndSys_MSS::Start2DWithSettings(zCSoundFX* effect, int slot, int rate, float volume, float pan) {
    auto* fx = dynamic_cast<zCSndFX_MSS*>(effect);
    if (!fx || !outputOpen) return 0;
    zTSfxVariant* v = nullptr;
    if (!CommonStart(fx, v)) return 0;
    zTPlayingSound* r = AcquirePlayingSound();
    r->handle = ++handleCounter;
    r->SetSlot(slot);
    // -3 marks the simple start: everything from the variant.
    if (rate == -3) {
        r->rate = RandomRate(v);
        r->pan = static_cast<uint8_t>(v->pan);
        r->volume = static_cast<uint8_t>(std::clamp(v->effectiveVolume, 0, 127));
    } else {
        r->pan = static_cast<uint8_t>(std::clamp(PanToByte(pan), 0, 127));
        r->volume = static_cast<uint8_t>(
            std::clamp(volume == -1.0f ? v->GetVolume() : static_cast<int>(volume * 127.0f), 0, 127));
        // A rate of -1 stands for the wave's own rate, without the variant's pitch offset or
        // variance.
        r->rate = std::clamp(rate == -1 ? v->GetWaveRate() : rate, 1, kMaxOutputRate);
    }
    if (v->GetLoop()) r->flags |= zTPlayingSound::kLoop;
    // Halved and weighted by the room: a level of 0.5 at weight 1 sends 0.25.
    r->reverb = (UsesReverb() ? v->GetReverbLevel() : 0.0f) * 0.5f * roomWeight;
    r->variant = v;
    r->effect = fx;
    if (slot != 0) {
        const int wanted = r->GetSlot();
        for (zTPlayingSound* other : playing) {
            // Only sounds without an object compete for these slots; ambient sounds have slots of
            // their own for each object. The loop must end after the release, because that changes
            // the list it walks through.
            if (!other->vob && other->GetSlot() == wanted) {
                ReleasePlayingSound(other);
                break;
            }
        }
    }
    if (!r->AcquireSampleHandle()) return AbandonRecord(r);
    const plat::sound::VoiceId h = r->sample2D;
    plat::sound::VoiceSetBuffer(h, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
    plat::sound::VoiceSetReverbSend(h, roomType != 0 ? r->reverb : 0.0f);
    plat::sound::VoiceSetRate(h, r->rate);
    plat::sound::VoiceSetPan(h, static_cast<float>(r->pan) / 127.0f);
    ApplyVoiceGain(h, r->volume, 1.0f);
    plat::sound::VoiceSetLoop(h, (r->flags & zTPlayingSound::kLoop) != 0);
    plat::sound::VoicePlay(h);
    r->flags |= zTPlayingSound::kPlaying;
    // Entered after the voice was obtained, so a failed start leaves no entry and no effect
    // reference behind.
    InsertPlaying(r);
    return r->handle;
}

int zCSndSys_MSS::Start3DFromFile(const zSTRING& fileName, zCVob* vob, int slot, zTSound3DState* state) {
    if (fileName.empty()) return 0;
    zCSoundFX* fx = CreateSoundFromFile(fileName);
    if (!fx) return 0;
    const int handle = PlaySound3D(fx, vob, slot, state);
    // Gives back the reference from the creation. A sound that started holds its own, so the
    // effect stays alive as long as it plays.
    fx->Release();
    return handle;
}

// Starts a positional sound at an object. A state marked as ambient is passed on to
// PlaySound3DAmbient; all other starts need a mono wave. The caller's state overrides the
// variant's values where it gives any.
int zCSndSys_MSS::PlaySound3D(zCSoundFX* effect, zCVob* vob, int slot, zTSound3DState* state) {
    if (!effect) return 0;
    if (state && state->isAmbient3D) return PlaySound3DAmbient(effect, vob, slot, state);
    auto* fx = dynamic_cast<zCSndFX_MSS*>(effect);
    if (!fx) {
        zERR_FAULT("C: PlaySound3D: Bad SFX Ptr!");
        return 0;
    }
    if (!outputOpen || !vob) return 0;
    zTSfxVariant* v = nullptr;
    if (!CommonStart(fx, v)) return 0;
    const int format = v->wave->info.format;
    // Positional voices take a single channel, so stereo waves are refused. The ambient start has
    // no such test.
    if (v->wave->info.channels != 1 || (format != plat::sound::kFormatMono8 && format != plat::sound::kFormatMono16 &&
                                        format != plat::sound::kFormatAdpcmMono)) {
        return 0;
    }
    zTPlayingSound* r = AcquirePlayingSound();
    float volumeFactor = 1.0f;
    float cone = 360.0f;
    float reverb = UsesReverb() ? v->GetReverbLevel() : 0.0f;
    float obstruction = 0.0f;
    int loopMode = 0;
    if (state) {
        // The state's obstruction is scaled to at most 0.7 for a full one; Read3DState divides by
        // the same number when it reports it back.
        obstruction = 0.7f * state->obstruction;
        reverb = UsesReverb() ? state->reverbLevel : 0.0f;
        cone = state->coneAngle == 0.0f ? 360.0f : state->coneAngle;
        volumeFactor = ClampVolume(state->volume);
        // Written into the variant, which other sounds of the same effect share. CommonStart has
        // prepared the rate with the old offset, so it is worked out again on the next line,
        // before RandomRate uses it.
        v->SetPitchOffset(state->pitchOffset);
        v->effectiveRate = static_cast<int>(RateShift(static_cast<float>(v->GetWaveRate()), state->pitchOffset));
        r->pitchOffset = state->pitchOffset;
        loopMode = state->loopMode;
    }
    const bool obstructed = obstruction > 0.0f;
    r->handle = ++handleCounter;
    r->coneAngle = cone;
    r->flags |= zTPlayingSound::k3D;
    r->rate = RandomRate(v);
    r->radius = state && state->radius != -1.0f ? state->radius : defaultRadius;
    r->vob = vob;
    // The object may leave the world while its sound plays; this reference keeps it alive until
    // the record is released.
    vob->AddReference();
    r->SetSlot(slot);
    r->variant = v;
    r->effect = fx;
    r->lastPosition = VobPos(vob);
    r->lastUpdateTime = ztimer.totalMillis;
    r->volumeFactor = volumeFactor;
    r->obstruction = obstruction;
    r->reverb = reverb;
    r->loopMode = loopMode;
    // Loop mode 0 leaves the choice to the variant, 1 forces a loop, and any other value plays the
    // sound once.
    const bool loop = loopMode == 0 ? v->GetLoop() : loopMode == 1;
    if (loop) r->flags |= zTPlayingSound::kLoop;
    // An obstruction given by the caller takes precedence, so the values derived from camera and
    // emitter are used just when there is none.
    if (!obstructed) r->UpdateLocationDamping(true);
    r->volume = static_cast<uint8_t>(std::clamp(static_cast<int>(v->effectiveVolume * r->volumeFactor), 0, 127));
    // A sound out of earshot takes no voice but still gets a handle and a list entry. Update3D
    // gives it a voice when it comes within range.
    if (static_cast<int>(r->GetDistanceVolume() * r->volumeFactor * 127.0f) > 0) {
        if (!r->AcquireSampleHandle()) return AbandonRecord(r);
        const plat::sound::VoiceId h = r->sample3D;
        plat::sound::VoiceSetBuffer(h, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
        plat::sound::VoiceSetRate(h, r->rate);
        // The distance volume already contains the variant's volume, and so does the record's, so
        // one of them is divided out. With volume 100, factor 1 and distance volume 0.4 the gain
        // is 100/127 * 0.4 * 127/100 = 0.4. The maximum with 1 prevents a division by zero for a
        // silent variant.
        ApplyVoiceGain(
            h, r->volume,
            r->GetDistanceVolume() * 127.0f / std::max(1, v->effectiveVolume) * (1.0f - 0.5f * r->obstruction));
        plat::sound::VoiceSetReverbSend(h, roomWeight * r->reverb);
        plat::sound::VoiceSetLowpass(h, 1.0f - 0.7f * std::clamp(r->obstruction + occlusionLevel, 0.0f, 1.0f));
        plat::sound::VoiceSetCone(h, cone, 360.0f - cone, 0.0f);
        plat::sound::VoiceSetLoop(h, loop);
        PositionVoice(r);
        plat::sound::VoicePlay(h);
        r->flags |= zTPlayingSound::kPlaying;
    }
    InsertPlaying(r);
    return r->handle;
}

// Starts a sound that gets quieter with distance but has no direction: it uses a 2D voice panned
// to the middle, so stereo waves are allowed too. Its volume has to be computed here and in
// UpdateAmbient.
int zCSndSys_MSS::PlaySound3DAmbient(zCSoundFX* effect, zCVob* vob, int slot, zTSound3DState* state) {
    auto* fx = dynamic_cast<zCSndFX_MSS*>(effect);
    if (!fx) {
        zERR_FAULT("C: PlaySound3DAmbient: Bad SFX Ptr!");
        return 0;
    }
    if (!outputOpen || !vob) return 0;
    zTSfxVariant* v = nullptr;
    if (!CommonStart(fx, v)) return 0;
    zTPlayingSound* r = AcquirePlayingSound();
    r->handle = ++handleCounter;
    r->volumeFactor = 1.0f;
    r->reverb = UsesReverb() ? v->GetReverbLevel() : 0.0f;
    int loopMode = 0;
    if (state) {
        v->SetPitchOffset(state->pitchOffset);
        v->effectiveRate = static_cast<int>(RateShift(static_cast<float>(v->GetWaveRate()), state->pitchOffset));
        r->pitchOffset = state->pitchOffset;
        r->obstruction = 0.7f * state->obstruction;
        r->reverb = state->reverbLevel;
        r->volumeFactor = ClampVolume(state->volume);
        loopMode = state->loopMode;
    }
    const bool obstructed = r->obstruction > 0.0f;
    // The slot counts per object: a new sound replaces the one that the same object plays in this
    // slot. Only three bits of the slot are compared, so slots 1 and 9 are the same.
    if (slot != 0) {
        const int wanted = slot & 7;
        for (zTPlayingSound* other : playing) {
            if (other->vob == vob && other->GetSlot() == wanted) {
                ReleasePlayingSound(other);
                break;
            }
        }
    }
    r->pan = 64;
    r->rate = RandomRate(v);
    r->radius = state && state->radius != -1.0f ? state->radius : defaultRadius;
    r->vob = vob;
    vob->AddReference();
    r->flags |= zTPlayingSound::kAmbient;
    r->SetSlot(slot);
    r->loopMode = loopMode;
    const bool loop = loopMode == 0 ? v->GetLoop() : loopMode == 1;
    if (loop) r->flags |= zTPlayingSound::kLoop;
    r->reverb = roomWeight * 0.5f * r->reverb;
    r->variant = v;
    r->effect = fx;
    if (!obstructed) r->UpdateLocationDamping(true);
    // The distance volume is turned into a whole number first and then scaled: 0.5 gives 63, and a
    // factor of 0.7 makes it 44.
    const int volume =
        static_cast<int>(static_cast<float>(static_cast<int>(r->GetDistanceVolume() * 127.0f)) * r->volumeFactor);
    r->volume = static_cast<uint8_t>(std::clamp(volume, 0, 255));
    if (r->volume != 0) {
        if (!r->AcquireSampleHandle()) return AbandonRecord(r);
        const plat::sound::VoiceId h = r->sample2D;
        plat::sound::VoiceSetBuffer(h, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
        plat::sound::VoiceSetRate(h, r->rate);
        plat::sound::VoiceSetPan(h, 0.5f);
        // The obstruction is taken off for the voice alone, not in the record: 44 with an
        // obstruction of 0.5 plays as 22.
        ApplyVoiceGain(h, static_cast<int>((1.0f - r->obstruction) * r->volume), 1.0f);
        ApplyAmbientFilter(r);
        plat::sound::VoiceSetLoop(h, loop);
        plat::sound::VoicePlay(h);
        r->flags |= zTPlayingSound::kPlaying;
    }
    InsertPlaying(r);
    return r->handle;
}

// ============================================================================
// Halting and queries

void zCSndSys_MSS::Halt(const int& handle) {
    if (zTPlayingSound* r = FindPlayingSoundRecord(handle)) ReleasePlayingSound(r);
}

void zCSndSys_MSS::HaltAll() {
    // Runs from the end so that an erased entry does not shift those still to come. The index is
    // tested again in case a release removed more than one record.
    for (int i = static_cast<int>(playing.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int>(playing.size())) continue;
        zTPlayingSound* r = playing[static_cast<size_t>(i)];
        // Effects with halt protection play on; only Halt with their handle, or their end, stops
        // them.
        if (!r->effect || !r->effect->HasHaltProtection()) ReleasePlayingSound(r);
    }
    ReleasePooledHandles();
}

// True also for a sound that has fallen silent but still holds its voice. One on the list without
// a voice counts as not playing, although its handle remains valid for Update3D.
bool zCSndSys_MSS::IsStillPlaying(const int& handle) {
    if (handle == 0) return false;
    zTPlayingSound* r = FindPlayingSoundRecord(handle);
    if (!r) return false;
    return r->IsPlaying() || r->sample2D >= 0 || r->sample3D >= 0;
}

bool zCSndSys_MSS::Read3DState(const int& handle, zTSound3DState* state) {
    if (!state) return false;
    zTPlayingSound* r = FindPlayingSoundRecord(handle);
    if (!r) {
        *state = zTSound3DState{};
        state->loopMode = 0;
        return false;
    }
    // Undoes the scaling of the start: 0.5 was stored as 0.35 and is reported as 0.5 again.
    state->obstruction = r->obstruction / 0.7f;
    state->radius = r->radius;
    state->reverbLevel = UsesReverb() ? r->reverb : 0.0f;
    state->volume = r->volumeFactor;
    state->isAmbient3D = r->IsAmbient() ? 1 : 0;
    if (r->Is3D()) state->coneAngle = r->coneAngle;
    state->pitchOffset = r->pitchOffset;
    state->loopMode = r->loopMode;
    return true;
}

void zCSndSys_MSS::Read2DState(const int& handle, int& rate, float& volume, float& pan) {
    zTPlayingSound* r = FindPlayingSoundRecord(handle);
    if (!r) {
        volume = 0.0f;
        rate = -1;
        pan = -2.0f;
        return;
    }
    // Values that match the variant's own are reported as -1, and the middle pan as -2. These are
    // the markers RefreshState understands, so what was read can be passed back unchanged.
    volume = r->variant && r->volume == r->variant->GetVolume() ? -1.0f : static_cast<float>(r->volume) / 127.0f;
    pan = r->pan == 64 ? -2.0f : static_cast<float>(r->pan) / 127.0f * 2.0f - 1.0f;
    rate = r->variant && r->rate == r->variant->GetWaveRate() ? -1 : r->rate;
}

// Changes a running sound that is not positional; a 3D sound or an unknown handle is ignored.
void zCSndSys_MSS::RefreshState(const int& handle, int rate, float volume, float pan) {
    zTPlayingSound* r = FindPlayingSoundRecord(handle);
    if (!r || r->Is3D() || !r->variant) return;
    zTSfxVariant* v = r->variant;
    const int panByte = std::clamp(PanToByte(pan), 0, 127);
    const int vol = std::clamp(volume == -1.0f ? v->GetVolume() : static_cast<int>(volume * 127.0f), 0, 127);
    const int newRate = std::clamp(rate == -1 ? v->GetWaveRate() : rate, 1, kMaxOutputRate);
    // Volume 0 stops the voice but keeps the record, so a later call can resume the sound. If none
    // comes, UpdatePlayingSounds takes back the voice after three seconds.
    if (vol == 0) {
        if (r->IsPlaying()) {
            r->flags &= static_cast<uint8_t>(~zTPlayingSound::kPlaying);
            if (r->sample2D >= 0) plat::sound::VoiceStop(r->sample2D);
        }
        r->volume = 0;
        return;
    }
    // Tells StartOrResume whether the voice has just received its buffer and must be played from
    // the start.
    bool fresh = false;
    if (r->sample2D < 0) {
        if (!r->AcquireSampleHandle()) return;
        plat::sound::VoiceSetBuffer(r->sample2D, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
        fresh = true;
    }
    r->rate = newRate;
    r->pan = static_cast<uint8_t>(panByte);
    r->volume = static_cast<uint8_t>(vol);
    plat::sound::VoiceSetRate(r->sample2D, r->rate);
    plat::sound::VoiceSetPan(r->sample2D, static_cast<float>(r->pan) / 127.0f);
    ApplyVoiceGain(r->sample2D, r->volume, 1.0f);
    if (roomType != 0 && UsesReverb()) plat::sound::VoiceSetReverbSend(r->sample2D, r->reverb);
    plat::sound::VoiceSetLoop(r->sample2D, (r->flags & zTPlayingSound::kLoop) != 0);
    StartOrResume(r, r->sample2D, fresh);
}

void zCSndSys_MSS::SelectRoomType(int preset, float weight) {
    if (!reverbEnabled) return;
    // The weight is halved before the comparison below, since the stored weight is the halved one;
    // comparing the raw value would set the room again on every call.
    if (providerName != "Creative Labs EAX 2 (TM)") weight *= 0.5f;
    if (preset == roomType && weight == roomWeight) return;
    if (outputOpen) plat::sound::SetRoomPreset(preset);
    roomType = preset;
    // Preset 0 stands for no room and forces the weight to 0, which also silences the reverb share
    // of sounds that multiply by it.
    roomWeight = preset == 0 ? 0.0f : weight;
}

void zCSndSys_MSS::EnableReverb(bool on) {
    // The room must be reset while reverb is still marked as on, because SelectRoomType returns at
    // once when it is off.
    if (reverbEnabled && !on) SelectRoomType(0, 0.0f);
    reverbEnabled = on ? 1 : 0;
}

// ============================================================================
// The listener and the per-frame step

void zCSndSys_MSS::AttachListener(zCVob* vob) {
    // The new object is referenced before the old one is released, so attaching the same object
    // again cannot destroy it in between.
    if (vob) vob->AddReference();
    if (listener) listener->Release();
    listener = vob;
    listenerInverse = vob ? vob->trafoOSToWS.InverseRigid() : zMATRIX4::Identity;
}

// Brings a 3D or ambient sound up to date with its object and the caller's state. False means that
// nothing was done: an unknown handle, no listener world, a second call in one frame, no object or
// no voice. True includes sounds that are silent or still waiting for their data.
bool zCSndSys_MSS::Update3D(const int& handle, zTSound3DState* state) {
    zTPlayingSound* r = FindPlayingSoundRecord(handle);
    // Once per rendered frame of the listener's world, whether or not the
    // per-frame step runs.
    const zCWorld* world = listener ? listener->GetHomeWorld() : nullptr;
    if (!r || !world) return false;
    if (r->listenerFrame == world->GetFrameCounter()) return false;
    r->listenerFrame = world->GetFrameCounter();
    // An effect whose data is not in memory is asked for, and the sound waits unchanged until a
    // later frame finds it loaded.
    if (r->effect->GetCacheState() == zRES_STATE_IN) {
        r->effect->MarkUsed();
    } else if (r->effect->CacheIn(0.5f) != zRES_STATE_IN) {
        return true;
    }
    if (!r->vob) return false;
    if (r->IsAmbient()) {
        UpdateAmbient(r, state);
        return true;
    }
    zTSfxVariant* v = r->variant;
    // Has to come before the distance volume is computed, because the state can change the radius
    // and the volume factor.
    TakeUpdateState(r, state);
    const float distanceVolume = r->GetDistanceVolume();
    // Out of earshot the voice is stopped but kept, so a sound that returns soon goes on where it
    // was. After three seconds UpdatePlayingSounds frees it.
    if (static_cast<int>(distanceVolume * r->volumeFactor * 127.0f) < 1) {
        if (r->IsPlaying()) {
            r->flags &= static_cast<uint8_t>(~zTPlayingSound::kPlaying);
            if (r->sample3D >= 0) plat::sound::VoiceStop(r->sample3D);
        }
        return true;
    }
    bool fresh = false;
    // The voice may have been taken by another sound, freed after a silence, or never assigned. A
    // new one knows nothing of the wave and needs the buffer first.
    if (r->sample3D < 0) {
        if (!r->AcquireSampleHandle()) return false;
        plat::sound::VoiceSetBuffer(r->sample3D, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
        r->silentTime = 0;
        fresh = true;
    }
    const plat::sound::VoiceId h = r->sample3D;
    if (state) {
        const float cone = state->coneAngle == 0.0f ? 360.0f : state->coneAngle;
        r->coneAngle = cone;
        plat::sound::VoiceSetCone(h, cone, 360.0f - cone, 0.0f);
        r->obstruction = 0.7f * state->obstruction;
        r->reverb = UsesReverb() ? state->reverbLevel : 0.0f;
    }
    r->volume = static_cast<uint8_t>(std::clamp(static_cast<int>(v->effectiveVolume * r->volumeFactor), 0, 127));
    plat::sound::VoiceSetRate(h, r->rate);
    ApplyVoiceGain(h, r->volume,
                   distanceVolume * 127.0f / std::max(1, v->effectiveVolume) * (1.0f - 0.5f * r->obstruction));
    plat::sound::VoiceSetLowpass(h, 1.0f - 0.7f * std::clamp(r->obstruction + occlusionLevel, 0.0f, 1.0f));
    plat::sound::VoiceSetReverbSend(h, roomWeight * r->reverb);
    const bool loop = r->loopMode == 0 ? v->GetLoop() : r->loopMode == 1;
    if (loop) {
        r->flags |= zTPlayingSound::kLoop;
    } else {
        r->flags &= static_cast<uint8_t>(~zTPlayingSound::kLoop);
    }
    plat::sound::VoiceSetLoop(h, loop);
    PositionVoice(r);
    StartOrResume(r, h, fresh);
    return true;
}

// The volume factor is first set from the state and then moved on by the damping, so the damping
// works from the caller's volume in each frame. A state with its own obstruction skips the
// damping, as at the start.
void zCSndSys_MSS::TakeUpdateState(zTPlayingSound* r, const zTSound3DState* state) {
    if (state) {
        r->radius = state->radius == -1.0f ? defaultRadius : state->radius;
        r->volumeFactor = ClampVolume(state->volume);
        r->loopMode = state->loopMode;
        if (!(state->obstruction > 0.0f)) r->UpdateLocationDamping(false);
    } else {
        r->UpdateLocationDamping(false);
    }
}

// The ambient counterpart of the rest of Update3D: it works on the 2D voice and sets no position
// or cone.
void zCSndSys_MSS::UpdateAmbient(zTPlayingSound* r, zTSound3DState* state) {
    zTSfxVariant* v = r->variant;
    TakeUpdateState(r, state);
    const int volume =
        static_cast<int>(static_cast<float>(static_cast<int>(r->GetDistanceVolume() * 127.0f)) * r->volumeFactor) &
        0xFF;
    // Stops the voice and keeps the record, as for positional sounds.
    if (volume == 0) {
        if (r->IsPlaying()) {
            r->flags &= static_cast<uint8_t>(~zTPlayingSound::kPlaying);
            if (r->sample2D >= 0) plat::sound::VoiceStop(r->sample2D);
        }
        return;
    }
    bool fresh = false;
    if (r->sample2D < 0) {
        if (!r->AcquireSampleHandle()) return;
        plat::sound::VoiceSetBuffer(r->sample2D, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
        r->silentTime = 0;
        fresh = true;
    }
    if (state) {
        r->obstruction = 0.7f * state->obstruction;
        r->reverb = UsesReverb() ? state->reverbLevel : 0.0f;
    }
    // The volume holds the volume factor; the voice gets it once more.
    r->volume = static_cast<uint8_t>(volume);
    const plat::sound::VoiceId h = r->sample2D;
    plat::sound::VoiceSetRate(h, r->rate);
    plat::sound::VoiceSetPan(h, static_cast<float>(r->pan) / 127.0f);
    ApplyVoiceGain(h, static_cast<int>((1.0f - r->obstruction) * static_cast<float>(volume) * r->volumeFactor), 1.0f);
    const bool loop = r->loopMode == 0 ? v->GetLoop() : r->loopMode == 1;
    plat::sound::VoiceSetLoop(h, loop);
    ApplyAmbientFilter(r);
    StartOrResume(r, h, fresh);
}

void zCSndSys_MSS::UpdateFrame() {
    // The music plays through this output: its cross-fades advance with the
    // output's frame, in real time (a theme that fades in is silent until
    // they do).
    if (zmusic) zmusic->Update(ztimer.realFrameMillis);
    // Comes after the music update, so switching off the sound update from the console does not
    // halt the music's fades.
    if (updateOff) return;
    // Refreshed before anything else is placed this frame; the positions of the voices are
    // computed relative to it.
    if (listener) listenerInverse = listener->trafoOSToWS.InverseRigid();
    zCWaveCache& cache = zCWaveCache::Instance();
    cache.Lock().Lock();
    // Rebuilt from the playing list before finished sounds are removed. A wave whose last sound
    // ends in this frame therefore still counts as used, and its effect is unlocked one frame
    // later.
    cache.inUse.clear();
    for (zTPlayingSound* r : playing) {
        zCWaveData* w = r->variant ? r->variant->wave : nullptr;
        if (w && w->HasData() && std::find(cache.inUse.begin(), cache.inUse.end(), w) == cache.inUse.end()) {
            cache.inUse.push_back(w);
        }
    }
    cache.Lock().Unlock();
    UpdatePlayingSounds();
    for (zCObject* obj : zCSoundFX::GetStaticClassDef()->GetObjectList()) {
        auto* fx = dynamic_cast<zCSndFX_MSS*>(obj);
        if (!fx || !fx->GetCacheLocked()) continue;
        bool used = false;
        for (zTSfxChannel* c : fx->channels)
            for (zTSfxVariant* v : c->variants)
                if (v->wave && std::find(cache.inUse.begin(), cache.inUse.end(), v->wave) != cache.inUse.end())
                    used = true;
        // The effect's data may now be dropped from memory. The next start locks it again in
        // CommonStart.
        if (!used) fx->SetCacheLocked(0);
    }
}

void zCSndSys_MSS::UpdatePlayingSounds() {
    // The index advances only when the record stays, because a release erases the entry and moves
    // the next one into its place.
    for (size_t i = 0; i < playing.size();) {
        zTPlayingSound* r = playing[i];
        const plat::sound::VoiceId sample = r->Sample();
        // A voice that was stopped for silence must not be taken for one that has finished, hence
        // the test of the playing flag.
        if (sample >= 0 && plat::sound::VoiceGetStatus(sample) == plat::sound::VoiceStatus::Done && r->IsPlaying()) {
            ReleasePlayingSound(r);
            continue;
        }
        if (!r->IsPlaying()) {
            r->silentTime += static_cast<int>(ztimer.frameMillisInt);
            // After three seconds of silence the voice is freed first. In the next frame the
            // record has no voice any more and is released, unless it loops; a looping sound stays
            // on the list so that it can be heard again when the listener returns.
            if (r->silentTime > 3000) {
                if (sample >= 0) {
                    plat::sound::ReleaseVoice(sample);
                    (r->Is3D() ? r->sample3D : r->sample2D) = -1;
                } else if (!(r->flags & zTPlayingSound::kLoop)) {
                    ReleasePlayingSound(r);
                    continue;
                }
                ++i;
                continue;
            }
        }
        // Silent sounds age too: the voice thief takes the youngest.
        ++r->age;
        ++i;
    }
    // Trims the pool after a burst of sounds: from 101 records on, unused ones are deleted from
    // the end until 50 are left. Records in use are passed over, so more may remain.
    if (pool.size() >= 101) {
        for (size_t i = pool.size(); i-- > 0 && pool.size() > 50;) {
            zTPlayingSound* r = pool[i];
            if (r->IsInUse()) continue;
            // The shortcut of AcquirePlayingSound must not point to a record that is about to be
            // deleted.
            if (lastReleased == r) lastReleased = nullptr;
            delete r;
            pool.erase(pool.begin() + static_cast<long>(i));
        }
    }
}

// ============================================================================
// Console

int zCSndSys_MSS::EvalConsoleCommand(const zSTRING& lineIn, zSTRING& reply) {
    zCSndSys_MSS* self = active;
    if (!self) return 0;
    const std::vector<zSTRING> words = zSplitConsoleWords(lineIn);
    auto word = [&](size_t n) { return n < words.size() ? words[n] : zSTRING(); };
    if (word(0) == "SOUNDSTAT") {
        reply = "sound Mem Used: " + zSTRING(static_cast<int>(zCWaveCache::Instance().waveMemory));
        return 1;
    }
    if (word(0) == "TOGGLE" && word(1) == "SOUNDUPDATE") {
        self->updateOff = !self->updateOff;
        reply = self->updateOff ? "no sound update on" : "no sound update off";
        return 1;
    }
    if (word(0) == "TOGGLE" && word(1) == "SOUNDINFO") {
        self->debugMessages = !self->debugMessages;
        reply = self->debugMessages ? "sound debug messages enabled" : "sound debug messages disabled";
        return 1;
    }
    if (word(0) == "ZTOGGLE" && word(1) == "SHOWSOUNDS") {
        self->showSounds = !self->showSounds;
        zSndDebugSetDisplay(*self, self->showSounds);
        reply = self->showSounds ? "sound cache messages enabled" : "sound cache messages disabled";
        return 1;
    }
    // Lines not recognised above go to the editors' handler, whose 0 tells the console that nobody
    // here knows the command.
    return zSndDebugEvalEditCommand(lineIn, reply);
}

// The caller owns the result and always gets one: if the output cannot be opened, or sound is
// switched off, a dummy takes its place, so the game needs no test for missing sound.
zCSoundSystem* zCreateSoundSystem(bool enabled) {
    if (enabled) {
        auto* real = new zCSndSys_MSS;
        if (real->IsOutputOpen()) return real;
        // The error text belongs to the failed system, so it is reported before the delete.
        zERR_WARNING("C: no sound output could be opened (" + zSTRING(real->GetOutputError()) +
                     "): the game runs without sound");
        delete real;
    }
    return new zCSoundSystemDummy;
}
