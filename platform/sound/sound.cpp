// The audio output over OpenAL Soft (EFX for filters and reverb, the loopback
// extension for rendering without hardware) and libsndfile for wave files.
#include "platform/sound/sound.h"

#include "platform/error/error.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace plat::sound {
namespace {

// Not recursive: public functions take it once, and helpers such as GetVoice, ResetVoice and
// Reclaim expect it to be held. Calling one locking function from another would deadlock, which is
// why VoiceResume leaves the locking to VoicePlay.
std::mutex g_lock;  // guards every table below and the AL calls on them

void SetError(std::string text) { plat::SetLastError(std::move(text)); }

// ---- memory files for libsndfile ------------------------------------------------

struct MemoryFile {
    // Both pointers are borrowed, so the bytes or the vector must outlive the SNDFILE that works
    // on them. A null out means reading from data and size; otherwise the vector is the file.
    const uint8_t* data = nullptr;
    std::vector<uint8_t>* out = nullptr;  // writing
    sf_count_t size = 0;
    sf_count_t pos = 0;
};

sf_count_t MemLength(void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    return f->out ? static_cast<sf_count_t>(f->out->size()) : f->size;
}
// Refuses a position before the start and keeps the old one. A position past the end is allowed:
// MemRead then returns 0, and MemWrite fills the gap with zeros.
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    sf_count_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? MemLength(user) : 0;
    sf_count_t target = base + offset;
    if (target < 0) return -1;
    f->pos = target;
    return f->pos;
}
sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    const sf_count_t length = MemLength(user);
    if (count <= 0 || f->pos >= length) return 0;
    const sf_count_t n = std::min(count, length - f->pos);
    const uint8_t* src = f->out ? f->out->data() : f->data;
    std::memcpy(ptr, src + f->pos, static_cast<size_t>(n));
    f->pos += n;
    return n;
}
sf_count_t MemWrite(const void* ptr, sf_count_t count, void* user) {
    auto* f = static_cast<MemoryFile*>(user);
    if (!f->out || count < 0) return 0;
    const size_t end = static_cast<size_t>(f->pos + count);
    // Grows only when the write ends past the present size, since libsndfile goes back to the
    // header when it closes a file and the samples behind it must stay.
    if (end > f->out->size()) f->out->resize(end);
    std::memcpy(f->out->data() + f->pos, ptr, static_cast<size_t>(count));
    f->pos += count;
    return count;
}
sf_count_t MemTell(void* user) { return static_cast<MemoryFile*>(user)->pos; }

SF_VIRTUAL_IO g_memoryIo = {MemLength, MemSeek, MemRead, MemWrite, MemTell};

// ---- device state ---------------------------------------------------------------

struct Voice {
    ALuint source = 0;
    ALuint lowpass = 0;     // direct path filter
    ALuint sendFilter = 0;  // gain of the reverb send
    bool inUse = false;
    bool positional = false;
    bool started = false;   // played since its buffer was set
    // The id the caller attached, even while the source plays privateBuffer; DeleteBuffer finds
    // its users through it.
    BufferId buffer = 0;
    ALuint privateBuffer = 0;  // a copy with the voice's own loop points
    int bufferRate = 22050;
    int rate = 22050;
    float gain = 1.0f;
};

struct Buffer {
    ALuint name = 0;
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // kept for copies with other loop points
};

struct Stream {
    ALuint source = 0;
    int channels = 2;
    int rate = 44100;
    bool paused = false;
    bool open = false;
    // Frames in buffers still attached to the source, played ones included until Reclaim takes
    // them off.
    int64_t queuedFrames = 0;
};
std::vector<Stream> g_streams;

// Stops a stream, deletes its queued buffers and its source.
void DestroyStream(Stream& st) {
    // Stopping marks the queued buffers as processed; only then can they be unqueued, and a buffer
    // still on a source cannot be deleted.
    alSourceStop(st.source);
    ALint queued = 0;
    alGetSourcei(st.source, AL_BUFFERS_QUEUED, &queued);
    while (queued-- > 0) {
        ALuint b = 0;
        alSourceUnqueueBuffers(st.source, 1, &b);
        alDeleteBuffers(1, &b);
    }
    alDeleteSources(1, &st.source);
    st = Stream{};
}

ALCdevice* g_device = nullptr;
ALCcontext* g_context = nullptr;
bool g_loopback = false;
// False also when the extension is there but its slot or effect could not be made; the voices then
// have no filters, and filter calls must be skipped.
bool g_efx = false;
int g_outputRate = 0;
int g_outputChannels = 2;
int g_voiceLimit = 0;
ALuint g_reverbSlot = 0;
ALuint g_reverbEffect = 0;
std::vector<Voice> g_voices;
std::unordered_map<BufferId, Buffer> g_buffers;
// Starts at 1 because 0 means no buffer. Close does not reset it, so an id kept from before a
// Close does not match a buffer made after it.
BufferId g_nextBuffer = 1;
double g_mixSeconds = 0.0;
double g_audioSeconds = 0.0;

// Gives null for -1, for an index out of range and for a released voice, so the voice calls ignore
// such ids. A released id can be handed out again and then reaches its new owner's voice.
Voice* GetVoice(VoiceId id) {
    if (id < 0 || id >= static_cast<int>(g_voices.size()) || !g_voices[id].inUse) return nullptr;
    return &g_voices[id];
}

// SetRoomPreset indexes this table directly, so the order is part of its interface: 8 is the cave,
// for example.
const EFXEAXREVERBPROPERTIES kRoomPresets[26] = {
    EFX_REVERB_PRESET_GENERIC,         EFX_REVERB_PRESET_PADDEDCELL,  EFX_REVERB_PRESET_ROOM,
    EFX_REVERB_PRESET_BATHROOM,        EFX_REVERB_PRESET_LIVINGROOM,  EFX_REVERB_PRESET_STONEROOM,
    EFX_REVERB_PRESET_AUDITORIUM,      EFX_REVERB_PRESET_CONCERTHALL, EFX_REVERB_PRESET_CAVE,
    EFX_REVERB_PRESET_ARENA,           EFX_REVERB_PRESET_HANGAR,      EFX_REVERB_PRESET_CARPETEDHALLWAY,
    EFX_REVERB_PRESET_HALLWAY,         EFX_REVERB_PRESET_STONECORRIDOR, EFX_REVERB_PRESET_ALLEY,
    EFX_REVERB_PRESET_FOREST,          EFX_REVERB_PRESET_CITY,        EFX_REVERB_PRESET_MOUNTAINS,
    EFX_REVERB_PRESET_QUARRY,          EFX_REVERB_PRESET_PLAIN,       EFX_REVERB_PRESET_PARKINGLOT,
    EFX_REVERB_PRESET_SEWERPIPE,       EFX_REVERB_PRESET_UNDERWATER,  EFX_REVERB_PRESET_DRUGGED,
    EFX_REVERB_PRESET_DIZZY,           EFX_REVERB_PRESET_PSYCHOTIC,
};

void LoadReverb(const EFXEAXREVERBPROPERTIES& p) {
    // The standard reverb's parameters (EAX reverb is not always offered).
    alEffecti(g_reverbEffect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
    alEffectf(g_reverbEffect, AL_REVERB_DENSITY, p.flDensity);
    alEffectf(g_reverbEffect, AL_REVERB_DIFFUSION, p.flDiffusion);
    alEffectf(g_reverbEffect, AL_REVERB_GAIN, p.flGain);
    alEffectf(g_reverbEffect, AL_REVERB_GAINHF, p.flGainHF);
    alEffectf(g_reverbEffect, AL_REVERB_DECAY_TIME, p.flDecayTime);
    alEffectf(g_reverbEffect, AL_REVERB_DECAY_HFRATIO, p.flDecayHFRatio);
    alEffectf(g_reverbEffect, AL_REVERB_REFLECTIONS_GAIN, p.flReflectionsGain);
    alEffectf(g_reverbEffect, AL_REVERB_REFLECTIONS_DELAY, p.flReflectionsDelay);
    alEffectf(g_reverbEffect, AL_REVERB_LATE_REVERB_GAIN, p.flLateReverbGain);
    alEffectf(g_reverbEffect, AL_REVERB_LATE_REVERB_DELAY, p.flLateReverbDelay);
    alEffectf(g_reverbEffect, AL_REVERB_AIR_ABSORPTION_GAINHF, p.flAirAbsorptionGainHF);
    alEffectf(g_reverbEffect, AL_REVERB_ROOM_ROLLOFF_FACTOR, p.flRoomRolloffFactor);
    alEffecti(g_reverbEffect, AL_REVERB_DECAY_HFLIMIT, p.iDecayHFLimit);
    // The slot takes a copy of the effect's parameters at this call, so without it the changes
    // above would not be heard.
    alAuxiliaryEffectSloti(g_reverbSlot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(g_reverbEffect));
}

// Brings a voice back to the state AllocVoice hands out: stopped, without a buffer, centred and
// without reverb. inUse and positional are left to the caller.
void ResetVoice(Voice& v) {
    alSourceStop(v.source);
    alSourcei(v.source, AL_BUFFER, 0);
    if (v.privateBuffer) {
        alDeleteBuffers(1, &v.privateBuffer);
        v.privateBuffer = 0;
    }
    alSourcei(v.source, AL_LOOPING, AL_FALSE);
    alSourcef(v.source, AL_GAIN, 1.0f);
    alSourcef(v.source, AL_PITCH, 1.0f);
    alSource3f(v.source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSource3f(v.source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    alSource3f(v.source, AL_DIRECTION, 0.0f, 0.0f, 0.0f);
    // With both angles at 360 nothing lies outside the cone, so an outer gain left from earlier
    // use has no effect.
    alSourcef(v.source, AL_CONE_INNER_ANGLE, 360.0f);
    alSourcef(v.source, AL_CONE_OUTER_ANGLE, 360.0f);
    if (g_efx) {
        alFilterf(v.lowpass, AL_LOWPASS_GAINHF, 1.0f);
        // Attaching copies the filter's values into the source; a change to the filter is heard
        // only after it is attached again.
        alSourcei(v.source, AL_DIRECT_FILTER, static_cast<ALint>(v.lowpass));
        alFilterf(v.sendFilter, AL_LOWPASS_GAIN, 0.0f);
        alSource3i(v.source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(g_reverbSlot), 0,
                   static_cast<ALint>(v.sendFilter));
    }
    v.buffer = 0;
    v.started = false;
    v.rate = v.bufferRate = 22050;
    v.gain = 1.0f;
}

// Divides the wanted rate by the buffer's: 44100 asked of a 22050 buffer gives 2.0. A rate of 0 or
// less plays at the buffer's own rate, and the clamp keeps the pitch above 0, as OpenAL requires.
void ApplyPitch(Voice& v) {
    float pitch = v.bufferRate > 0 && v.rate > 0 ? static_cast<float>(v.rate) / static_cast<float>(v.bufferRate) : 1.0f;
    alSourcef(v.source, AL_PITCH, std::clamp(pitch, 0.01f, 255.0f));
}

}  // namespace


// ---- wave files -------------------------------------------------------------------

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The sample depth the wave's format chunk claims must be one the engine
// plays: libsndfile would read an odd depth (a 7-bit claim) as the next
// whole byte and play the samples as noise.
bool CheckWaveDepth(const uint8_t* bytes, size_t size) {
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t length = Le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
            // The depth is read from bytes 14 and 15 of the chunk, so fewer than 16 cannot be
            // accepted.
            if (length < 16 || length > size - at - 8) {
                SetError("wave format chunk damaged");
                return false;
            }
            const uint8_t* fmt = bytes + at + 8;
            const uint16_t tag = Le16(fmt), bits = Le16(fmt + 14);
            constexpr uint16_t kPcm = 1, kImaAdpcm = 0x11, kExtensible = 0xFFFE;
            const bool supported =
                ((tag == kPcm || tag == kExtensible) && (bits == 8 || bits == 16)) || (tag == kImaAdpcm && bits == 4);
            // An extensible header also names the bits actually used.
            const bool validBits = tag != kExtensible || length < 20 || Le16(fmt + 18) == bits;
            if (!supported || !validBits) {
                SetError("unsupported wave sample depth: " + std::to_string(bits) + " bits (format " +
                         std::to_string(tag) + ")");
                return false;
            }
            return true;
        }
        // A length that runs past the end leaves no next chunk to find. Comparing it with the rest
        // of the file also keeps the position from wrapping.
        if (length > size - at - 8) break;
        // Chunks are padded to an even size: a length of 17 moves on by 8 + 17 + 1 = 26 bytes.
        at += 8 + size_t(length) + (length & 1);
    }
    SetError("wave without a format chunk");
    return false;
}

// A data chunk that claims more bytes than the file holds is a file cut
// short: libsndfile would play the few samples there are, and the looped
// music as a buzz. A length of all ones is a writer that never knew it.
bool CheckWaveData(const uint8_t* bytes, size_t size) {
    for (size_t at = 12; at + 8 <= size;) {
        const uint32_t length = Le32(bytes + at + 4);
        const size_t held = size - at - 8;
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            // A header that gives 1000 bytes with 600 left is refused; 600 with 1000 left passes,
            // since other chunks may follow.
            if (length != 0xFFFFFFFFu && length > held) {
                SetError("wave data cut short: the header gives " + std::to_string(length) + " bytes, the file holds " +
                         std::to_string(held));
                return false;
            }
            return true;
        }
        if (length > held) break;
        at += 8 + size_t(length) + (length & 1);
    }
    return true;  // without a data chunk the decoder finds no samples
}

// Both outputs are cleared first and info is filled only at the end, so a false result leaves them
// empty. The samples come out as interleaved 16-bit values whatever the file's own depth is.
bool Decode(const void* data, size_t size, WaveInfo& info, std::vector<int16_t>& samples) {
    info = WaveInfo{};
    samples.clear();
    if (!data || size < 12) {
        SetError("not a sound file (too short)");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const bool riff = std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0;
    if (!riff) {
        SetError("not a RIFF WAVE file");
        return false;
    }
    if (!CheckWaveDepth(bytes, size) || !CheckWaveData(bytes, size)) return false;
    MemoryFile mem;
    mem.data = bytes;
    mem.size = static_cast<sf_count_t>(size);
    SF_INFO sfInfo{};
    SNDFILE* file = sf_open_virtual(&g_memoryIo, SFM_READ, &sfInfo, &mem);
    if (!file) {
        SetError(std::string("sound file refused: ") + sf_strerror(nullptr));
        return false;
    }
    const int type = sfInfo.format & SF_FORMAT_TYPEMASK;
    const int sub = sfInfo.format & SF_FORMAT_SUBMASK;
    const bool pcm8 = sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8;
    const bool pcm16 = sub == SF_FORMAT_PCM_16;
    const bool adpcm = sub == SF_FORMAT_IMA_ADPCM;
    if (type != SF_FORMAT_WAV || !(pcm8 || pcm16 || adpcm)) {
        sf_close(file);
        SetError("unsupported wave encoding (only PCM 8/16 bit and IMA ADPCM)");
        return false;
    }
    if (sfInfo.channels < 1 || sfInfo.channels > 2 || sfInfo.samplerate < 1000 || sfInfo.samplerate > 192000) {
        sf_close(file);
        SetError("unsupported channel count or sample rate");
        return false;
    }
    // A header may claim more frames than the file holds: never trust it for
    // the allocation, read in blocks until the data ends.
    const sf_count_t maxFrames = static_cast<sf_count_t>(size) * 2 + 4096;
    std::vector<int16_t> block(4096 * static_cast<size_t>(sfInfo.channels));
    sf_count_t total = 0;
    for (;;) {
        sf_count_t got = sf_readf_short(file, block.data(), 4096);
        if (got <= 0) break;
        samples.insert(samples.end(), block.begin(), block.begin() + got * sfInfo.channels);
        total += got;
        // Mono ADPCM at 4 bits is the densest case, with two frames per byte, so the limit lies
        // above what the file can hold: 1000 bytes allow 6096 frames. Passing it ends the loop but
        // keeps what was read.
        if (total > maxFrames) break;
    }
    sf_close(file);
    // An empty result counts as a failure, so after true the caller has at least one frame to give
    // to CreateBuffer.
    if (total == 0) {
        SetError("sound file holds no samples");
        return false;
    }
    info.rate = sfInfo.samplerate;
    info.channels = sfInfo.channels;
    info.adpcm = adpcm;
    // Counted while reading, not taken from the header. 22050 frames at 22050 Hz give a lengthMs
    // of 1000.
    info.frames = static_cast<uint32_t>(total);
    info.lengthMs = static_cast<float>(static_cast<double>(total) * 1000.0 / sfInfo.samplerate);
    if (adpcm) {
        info.format = sfInfo.channels == 1 ? kFormatAdpcmMono : kFormatAdpcmStereo;
    } else if (pcm8) {
        info.format = sfInfo.channels == 1 ? kFormatMono8 : kFormatStereo8;
    } else {
        info.format = sfInfo.channels == 1 ? kFormatMono16 : kFormatStereo16;
    }
    return true;
}

}  // namespace

bool DecodeWave(const void* data, size_t size, WaveInfo& info, std::vector<int16_t>& samples) {
    return Decode(data, size, info, samples);
}

// Accepts exactly what DecodeWave accepts; the rendered music back end loads its segments and
// motifs through it.
bool DecodeMusic(const void* data, size_t size, WaveInfo& info, std::vector<int16_t>& samples) {
    return Decode(data, size, info, samples);
}

// samples holds frames * channels values. libsndfile writes through MemWrite straight into out, so
// a failure partway can leave a partial file there; use out only after true.
bool EncodeWave(const int16_t* samples, uint32_t frames, int channels, int rate, WaveEncoding encoding,
                std::vector<uint8_t>& out) {
    out.clear();
    MemoryFile mem;
    mem.out = &out;
    SF_INFO sfInfo{};
    sfInfo.channels = channels;
    sfInfo.samplerate = rate;
    sfInfo.format = SF_FORMAT_WAV | (encoding == WaveEncoding::Pcm16  ? SF_FORMAT_PCM_16
                                     : encoding == WaveEncoding::Pcm8 ? SF_FORMAT_PCM_U8
                                                                      : SF_FORMAT_IMA_ADPCM);
    SNDFILE* file = sf_open_virtual(&g_memoryIo, SFM_WRITE, &sfInfo, &mem);
    if (!file) {
        SetError(std::string("cannot write wave: ") + sf_strerror(nullptr));
        return false;
    }
    const sf_count_t written = sf_writef_short(file, samples, frames);
    // Closed before the count is checked, on success and failure alike: closing completes the
    // header in out and ends the use of mem, which lives on this stack.
    sf_close(file);
    if (written != static_cast<sf_count_t>(frames)) {
        SetError("short write of wave samples");
        return false;
    }
    return true;
}

// ---- the device ---------------------------------------------------------------------

void UseSilentOutput() { setenv("ALSOFT_DRIVERS", "null", 1); }

// Returns true at once when a device is open, without looking at config; call Close first to
// change the settings. After a failure the globals are null and a later call can try again.
bool Open(const DeviceConfig& config) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_device) return true;
    const int channels = config.channels == 1 ? 1 : 2;
    const int rate = std::clamp(config.rate, 8000, 192000);
    if (config.loopback) {
        ALCdevice* device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!device) {
            SetError("the loopback device cannot be opened");
            return false;
        }
        const ALCenum chanFormat = channels == 1 ? ALC_MONO_SOFT : ALC_STEREO_SOFT;
        if (!alcIsRenderFormatSupportedSOFT(device, rate, chanFormat, ALC_FLOAT_SOFT)) {
            alcCloseDevice(device);
            SetError("the loopback device refuses the format");
            return false;
        }
        // Name and value pairs, closed by a 0. The sample type must stay float, because Render
        // hands a float array to the mixer.
        const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, chanFormat, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
        g_context = alcCreateContext(device, attrs);
        g_device = device;
        g_loopback = true;
    } else {
        ALCdevice* device = alcOpenDevice(nullptr);
        if (!device) {
            SetError("no audio output device");
            return false;
        }
        const ALCint attrs[] = {ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
        g_context = alcCreateContext(device, attrs);
        g_device = device;
        g_loopback = false;
    }
    if (!g_context || !alcMakeContextCurrent(g_context)) {
        if (g_context) alcDestroyContext(g_context);
        alcCloseDevice(g_device);
        g_context = nullptr;
        g_device = nullptr;
        SetError("no audio context");
        return false;
    }
    g_outputChannels = channels;
    // Starts as the requested rate in case the query leaves it alone; hardware may run at another.
    // Render divides by the result.
    ALCint freq = rate;
    alcGetIntegerv(g_device, ALC_FREQUENCY, 1, &freq);
    g_outputRate = freq;
    alDistanceModel(AL_NONE);  // the engine computes distance volumes itself
    g_efx = alcIsExtensionPresent(g_device, "ALC_EXT_EFX") == ALC_TRUE;
    if (g_efx) {
        alGenAuxiliaryEffectSlots(1, &g_reverbSlot);
        alGenEffects(1, &g_reverbEffect);
        if (alGetError() != AL_NO_ERROR) {
            g_efx = false;
        } else {
            // A preset is loaded but the slot is muted, so no reverb is heard until SetRoomPreset
            // picks a room.
            LoadReverb(kRoomPresets[0]);
            alAuxiliaryEffectSlotf(g_reverbSlot, AL_EFFECTSLOT_GAIN, 0.0f);
        }
    }
    // 0 voices is a valid setup: streams can still be opened, while AllocVoice returns -1.
    const int count = std::clamp(config.maxVoices, 0, 256);
    g_voices.assign(static_cast<size_t>(count), Voice{});
    // A device may have fewer sources than asked for. The first failure ends the loop and cuts the
    // table to the voices already made: a failure at i = 32 keeps 0 to 31.
    for (int i = 0; i < count; ++i) {
        Voice& v = g_voices[static_cast<size_t>(i)];
        alGenSources(1, &v.source);
        if (alGetError() != AL_NO_ERROR) {
            g_voices.resize(static_cast<size_t>(i));
            break;
        }
        // Positions count from the listener, so the setters only have to give a direction and the
        // listener need not be moved.
        alSourcei(v.source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(v.source, AL_ROLLOFF_FACTOR, 0.0f);
        if (g_efx) {
            alGenFilters(1, &v.lowpass);
            alFilteri(v.lowpass, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
            alGenFilters(1, &v.sendFilter);
            alFilteri(v.sendFilter, AL_FILTER_TYPE, AL_FILTER_LOWPASS);
            alFilterf(v.sendFilter, AL_LOWPASS_GAINHF, 1.0f);
        }
        ResetVoice(v);
    }
    g_voiceLimit = static_cast<int>(g_voices.size());
    g_mixSeconds = g_audioSeconds = 0.0;
    return true;
}

// Takes things down in the order OpenAL demands: sources first, then the buffers and the effect
// slot they refer to, then the context and at last the device. Ids still held elsewhere are
// unknown afterwards, so a late DeleteBuffer or ReleaseVoice does nothing.
void Close() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_device) return;
    for (Voice& v : g_voices) {
        alSourceStop(v.source);
        alSourcei(v.source, AL_BUFFER, 0);
        if (v.privateBuffer) alDeleteBuffers(1, &v.privateBuffer);
        alDeleteSources(1, &v.source);
        if (g_efx) {
            alDeleteFilters(1, &v.lowpass);
            alDeleteFilters(1, &v.sendFilter);
        }
    }
    g_voices.clear();
    for (Stream& st : g_streams)
        if (st.open) DestroyStream(st);
    g_streams.clear();
    for (auto& entry : g_buffers) alDeleteBuffers(1, &entry.second.name);
    g_buffers.clear();
    if (g_efx) {
        alDeleteAuxiliaryEffectSlots(1, &g_reverbSlot);
        alDeleteEffects(1, &g_reverbEffect);
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_context);
    alcCloseDevice(g_device);
    g_context = nullptr;
    g_device = nullptr;
    g_efx = false;
    g_voiceLimit = 0;
}

bool IsOpen() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_device != nullptr;
}

// Gives text such as "loopback, 44100 Hz, 2 channels". The rate is the one the device reported;
// the channel count is the one Open asked for.
std::string DeviceDescription() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_device) return "none";
    const ALCchar* name = alcGetString(g_device, ALC_ALL_DEVICES_SPECIFIER);
    if (!name || !*name) name = alcGetString(g_device, ALC_DEVICE_SPECIFIER);
    std::string text = g_loopback ? "loopback" : (name ? name : "default");
    return text + ", " + std::to_string(g_outputRate) + " Hz, " + std::to_string(g_outputChannels) + " channels";
}

int OutputRate() { return g_outputRate; }
bool HasReverb() { return g_efx; }

// Pulls audio out of a loopback device; out needs room for frames times the channel count, so 480
// stereo frames take 960 floats. A false result leaves out untouched. Voices on such a device
// advance only by what is rendered here.
bool Render(float* out, int frames) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_device || !g_loopback || frames <= 0) return false;
    const auto start = std::chrono::steady_clock::now();
    alcRenderSamplesSOFT(g_device, out, frames);
    g_mixSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_audioSeconds += static_cast<double>(frames) / g_outputRate;
    return true;
}

// Mixing 1 s of audio in 0.01 s gives 1 percent. On a hardware device Render adds nothing, so the
// answer is 0.
float MixLoadPercent() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_audioSeconds > 0.0 ? static_cast<float>(g_mixSeconds / g_audioSeconds * 100.0) : 0.0f;
}

// Scales the whole mix through the listener, voices and streams alike. The value is not stored:
// without an open device it is dropped, and a new Open starts at full gain.
void SetMasterGain(float gain) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_device) alListenerf(AL_GAIN, std::max(0.0f, gain));
}

void SetRoomPreset(int index) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_device || !g_efx) return;
    // Index 0 and anything outside 1 to 25 switch the reverb off by muting the slot; this test
    // also keeps the table lookup below within bounds.
    if (index <= 0 || index > 25) {
        alAuxiliaryEffectSlotf(g_reverbSlot, AL_EFFECTSLOT_GAIN, 0.0f);
        return;
    }
    // The new room is loaded first, then made audible. A voice is heard in it only if
    // VoiceSetReverbSend has also opened its send.
    LoadReverb(kRoomPresets[index]);
    alAuxiliaryEffectSlotf(g_reverbSlot, AL_EFFECTSLOT_GAIN, 1.0f);
}

// ---- buffers -------------------------------------------------------------------------

BufferId CreateBuffer(const int16_t* samples, uint32_t frames, int channels, int rate) {
    std::lock_guard<std::mutex> guard(g_lock);
    // Returns 0 without a device or for unusable arguments. The samples are copied, both into the
    // entry and into the device, so the caller's array can go at once.
    if (!g_device || !samples || frames == 0 || (channels != 1 && channels != 2) || rate <= 0) return 0;
    Buffer b;
    b.rate = rate;
    b.channels = channels;
    b.samples.assign(samples, samples + static_cast<size_t>(frames) * channels);
    // Empties the error flag, or an error left by an earlier call would be taken for a failure of
    // this one.
    alGetError();
    alGenBuffers(1, &b.name);
    alBufferData(b.name, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, b.samples.data(),
                 static_cast<ALsizei>(b.samples.size() * sizeof(int16_t)), rate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &b.name);
        SetError("the device refused a sample buffer");
        return 0;
    }
    const BufferId id = g_nextBuffer++;
    g_buffers.emplace(id, std::move(b));
    return id;
}

void DeleteBuffer(BufferId buffer) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_buffers.find(buffer);
    if (it == g_buffers.end()) return;
    // A voice that still holds the buffer loses it (it is done).
    for (Voice& v : g_voices) {
        // Comparing ids also finds voices that play a private copy. They keep their slot until
        // ReleaseVoice, and with buffer 0 VoicePlay ignores them.
        if (v.buffer == buffer) {
            alSourceStop(v.source);
            alSourcei(v.source, AL_BUFFER, 0);
            if (v.privateBuffer) {
                alDeleteBuffers(1, &v.privateBuffer);
                v.privateBuffer = 0;
            }
            v.buffer = 0;
        }
    }
    alDeleteBuffers(1, &it->second.name);
    g_buffers.erase(it);
}

// ---- voices ----------------------------------------------------------------------------

int VoiceLimit() { return g_voiceLimit; }

// Lowering the limit ends no voice; AllocVoice just refuses until enough are released. With 10 in
// use and a limit of 8, three have to go before the next one is granted.
void SetVoiceLimit(int limit) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_voiceLimit = std::clamp(limit, 0, static_cast<int>(g_voices.size()));
}

int VoicesInUse() {
    std::lock_guard<std::mutex> guard(g_lock);
    int n = 0;
    for (const Voice& v : g_voices) n += v.inUse ? 1 : 0;
    return n;
}

// Picks the lowest free slot and returns -1 when the limit is reached. A voice that has played out
// still counts, so the caller has to release it.
VoiceId AllocVoice(bool positional) {
    std::lock_guard<std::mutex> guard(g_lock);
    int inUse = 0;
    for (const Voice& v : g_voices) inUse += v.inUse ? 1 : 0;
    if (inUse >= g_voiceLimit) return -1;
    for (size_t i = 0; i < g_voices.size(); ++i) {
        Voice& v = g_voices[i];
        if (v.inUse) continue;
        ResetVoice(v);
        v.inUse = true;
        v.positional = positional;
        return static_cast<VoiceId>(i);
    }
    return -1;
}

void ReleaseVoice(VoiceId voice) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) {
        ResetVoice(*v);
        v->inUse = false;
    }
}

// Leaves the voice stopped and, when the buffer id is unknown, empty. The rate is reset, so
// VoiceSetRate has to come afterwards; gain, position and looping stay.
void VoiceSetBuffer(VoiceId voice, BufferId buffer, int32_t loopStartByte, int32_t loopEndByte) {
    std::lock_guard<std::mutex> guard(g_lock);
    Voice* v = GetVoice(voice);
    if (!v) return;
    alSourceStop(v->source);
    alSourcei(v->source, AL_BUFFER, 0);
    if (v->privateBuffer) {
        alDeleteBuffers(1, &v->privateBuffer);
        v->privateBuffer = 0;
    }
    v->buffer = 0;
    v->started = false;
    auto it = g_buffers.find(buffer);
    if (it == g_buffers.end()) return;
    const Buffer& b = it->second;
    // Byte offsets become frames: in stereo a frame is 4 bytes, so byte 4000 is frame 1000.
    const int frameBytes = 2 * b.channels;
    const int32_t frames = static_cast<int32_t>(b.samples.size() / static_cast<size_t>(b.channels));
    int32_t loopStart = std::clamp(loopStartByte / frameBytes, 0, frames);
    int32_t loopEnd = loopEndByte < 0 ? frames : std::clamp(loopEndByte / frameBytes, 0, frames);
    ALuint name = b.name;
    // A range that covers everything needs no copy, and an empty or reversed one is treated as the
    // whole buffer.
    if ((loopStart != 0 || loopEnd != frames) && loopStart < loopEnd) {
        // Loop points belong to a buffer: this voice gets a copy of its own.
        alGenBuffers(1, &v->privateBuffer);
        alBufferData(v->privateBuffer, b.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, b.samples.data(),
                     static_cast<ALsizei>(b.samples.size() * sizeof(int16_t)), b.rate);
        // In frames, not bytes, and set before the buffer is attached, because OpenAL Soft refuses
        // to change the loop points of a buffer in use.
        const ALint points[2] = {loopStart, loopEnd};
        alBufferiv(v->privateBuffer, AL_LOOP_POINTS_SOFT, points);
        name = v->privateBuffer;
    }
    alSourcei(v->source, AL_BUFFER, static_cast<ALint>(name));
    v->buffer = buffer;
    // A new buffer plays at its own rate until VoiceSetRate asks for another:
    // music attaches its loops without a rate of its own.
    v->bufferRate = v->rate = b.rate;
    ApplyPitch(*v);
}

// Changes speed and pitch together: 11025 on a 22050 buffer plays at half speed.
void VoiceSetRate(VoiceId voice, int rateHz) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) {
        v->rate = rateHz;
        ApplyPitch(*v);
    }
}

void VoiceSetGain(VoiceId voice, float gain) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) {
        v->gain = std::clamp(gain, 0.0f, 1.0f);
        alSourcef(v->source, AL_GAIN, v->gain);
    }
}

void VoiceSetPan(VoiceId voice, float pan) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) {
        const float angle = (std::clamp(pan, 0.0f, 1.0f) - 0.5f) * 3.14159265f;
        alSource3f(v->source, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
    }
}

void VoiceSetPosition(VoiceId voice, float x, float y, float z) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) {
        // Only the direction pans the voice; OpenAL looks down -z.
        const float len = std::sqrt(x * x + y * y + z * z);
        // (3, 0, 4) has length 5 and becomes (0.6, 0, -0.8). A position at the listener has no
        // direction, so the division is avoided and the voice sits in the centre.
        if (len > 1e-6f) {
            alSource3f(v->source, AL_POSITION, x / len, y / len, -z / len);
        } else {
            alSource3f(v->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
        }
    }
}

// Turns z around as VoiceSetPosition does. A zero vector makes the voice radiate evenly, and the
// cone then has no effect.
void VoiceSetOrientation(VoiceId voice, float fx, float fy, float fz) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) alSource3f(v->source, AL_DIRECTION, fx, fy, -fz);
}

void VoiceSetVelocity(VoiceId voice, float x, float y, float z) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) alSource3f(v->source, AL_VELOCITY, x, y, -z);
}

void VoiceSetCone(VoiceId voice, float innerDegrees, float outerDegrees, float outerGain) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) {
        alSourcef(v->source, AL_CONE_INNER_ANGLE, std::clamp(innerDegrees, 0.0f, 360.0f));
        alSourcef(v->source, AL_CONE_OUTER_ANGLE, std::clamp(outerDegrees, 0.0f, 360.0f));
        alSourcef(v->source, AL_CONE_OUTER_GAIN, std::clamp(outerGain, 0.0f, 1.0f));
    }
}

// 1 leaves the high frequencies alone and lower values dim them, on the direct path only. Without
// EFX the call does nothing.
void VoiceSetLowpass(VoiceId voice, float gainHF) {
    std::lock_guard<std::mutex> guard(g_lock);
    Voice* v = GetVoice(voice);
    if (!v || !g_efx) return;
    alFilterf(v->lowpass, AL_LOWPASS_GAINHF, std::clamp(gainHF, 0.0f, 1.0f));
    alSourcei(v->source, AL_DIRECT_FILTER, static_cast<ALint>(v->lowpass));
}

void VoiceSetReverbSend(VoiceId voice, float level) {
    std::lock_guard<std::mutex> guard(g_lock);
    Voice* v = GetVoice(voice);
    if (!v || !g_efx) return;
    // A level above 0 is still unheard while SetRoomPreset keeps the slot muted.
    alFilterf(v->sendFilter, AL_LOWPASS_GAIN, std::clamp(level, 0.0f, 1.0f));
    alSource3i(v->source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(g_reverbSlot), 0,
               static_cast<ALint>(v->sendFilter));
}

void VoiceSetLoop(VoiceId voice, bool loop) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) alSourcei(v->source, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
}

// Continues a paused voice, restarts one that is playing or done, and does nothing without a
// buffer.
void VoicePlay(VoiceId voice) {
    std::lock_guard<std::mutex> guard(g_lock);
    Voice* v = GetVoice(voice);
    if (!v || !v->buffer) return;
    alSourcePlay(v->source);
    v->started = true;
}

// Pauses rather than stops, so the position is kept for VoiceResume and a playing voice then reads
// Stopped, not Done.
void VoiceStop(VoiceId voice) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) alSourcePause(v->source);
}

// A paused source continues where it stopped when it is played again.
void VoiceResume(VoiceId voice) { VoicePlay(voice); }

// Ends playback: the position is lost, and a voice that was playing becomes Done. The slot and the
// buffer stay with it until ReleaseVoice.
void VoiceEnd(VoiceId voice) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Voice* v = GetVoice(voice)) alSourceStop(v->source);
}

// The names differ from OpenAL's: a paused source is Stopped and a stopped one is Done. An invalid
// or released id is Free.
VoiceStatus VoiceGetStatus(VoiceId voice) {
    std::lock_guard<std::mutex> guard(g_lock);
    Voice* v = GetVoice(voice);
    if (!v) return VoiceStatus::Free;
    ALint state = AL_INITIAL;
    alGetSourcei(v->source, AL_SOURCE_STATE, &state);
    switch (state) {
        case AL_PLAYING: return VoiceStatus::Playing;
        case AL_PAUSED: return VoiceStatus::Stopped;
        case AL_STOPPED: return VoiceStatus::Done;
        // AL_INITIAL alone does not tell whether VoicePlay has run since the buffer was set, so
        // started decides.
        default: return v->started ? VoiceStatus::Done : VoiceStatus::Stopped;
    }
}

// ---- streams ----------------------------------------------------------------------

namespace {

Stream* GetStream(StreamId id) {
    if (id < 0 || id >= static_cast<int>(g_streams.size()) || !g_streams[static_cast<size_t>(id)].open) return nullptr;
    return &g_streams[static_cast<size_t>(id)];
}

// Returns the buffers the source has played.
void Reclaim(Stream& st) {
    ALint done = 0;
    alGetSourcei(st.source, AL_BUFFERS_PROCESSED, &done);
    while (done-- > 0) {
        ALuint b = 0;
        alSourceUnqueueBuffers(st.source, 1, &b);
        ALint size = 0;
        // Read before the delete. AL_SIZE is in bytes: 8192 bytes of stereo are 8192 / 4 = 2048
        // frames.
        alGetBufferi(b, AL_SIZE, &size);
        st.queuedFrames -= size / (2 * st.channels);
        alDeleteBuffers(1, &b);
    }
}

}  // namespace

// A stream takes a source of its own, outside the voice limit, and fills a closed slot first, so
// an old id can return. Nothing plays until the first StreamQueue.
StreamId OpenStream(int channels, int rate) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_device || (channels != 1 && channels != 2) || rate < 1000 || rate > 192000) return -1;
    Stream st;
    alGetError();
    alGenSources(1, &st.source);
    if (alGetError() != AL_NO_ERROR) return -1;
    alSourcei(st.source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcef(st.source, AL_ROLLOFF_FACTOR, 0.0f);
    st.channels = channels;
    st.rate = rate;
    st.open = true;
    for (size_t i = 0; i < g_streams.size(); ++i) {
        if (!g_streams[i].open) {
            g_streams[i] = st;
            return static_cast<StreamId>(i);
        }
    }
    g_streams.push_back(st);
    return static_cast<StreamId>(g_streams.size() - 1);
}

void StreamQueue(StreamId id, const int16_t* samples, uint32_t frames) {
    std::lock_guard<std::mutex> guard(g_lock);
    Stream* st = GetStream(id);
    if (!st || !samples || frames == 0) return;
    // Has to come before the restart below: a stopped source plays its queue from the front, and
    // played buffers left there would be heard twice.
    Reclaim(*st);
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, st->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples,
                 static_cast<ALsizei>(frames * 2u * static_cast<uint32_t>(st->channels)), st->rate);
    alSourceQueueBuffers(st->source, 1, &b);
    st->queuedFrames += frames;
    ALint state = AL_INITIAL;
    alGetSourcei(st->source, AL_SOURCE_STATE, &state);
    // Starts a new stream, and also one that ran dry before more samples came. A paused stream
    // only collects.
    if (!st->paused && state != AL_PLAYING) alSourcePlay(st->source);
}

void StreamSetGain(StreamId id, float gain) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (Stream* st = GetStream(id)) alSourcef(st->source, AL_GAIN, std::clamp(gain, 0.0f, 1.0f));
}

void StreamPause(StreamId id, bool paused) {
    std::lock_guard<std::mutex> guard(g_lock);
    Stream* st = GetStream(id);
    if (!st || st->paused == paused) return;
    st->paused = paused;
    if (paused) {
        alSourcePause(st->source);
    } else {
        ALint queued = 0;
        alGetSourcei(st->source, AL_BUFFERS_QUEUED, &queued);
        // With nothing queued there is nothing to start; the next StreamQueue does it, now that
        // paused is false.
        if (queued > 0) alSourcePlay(st->source);
    }
}

int StreamQueuedMs(StreamId id) {
    std::lock_guard<std::mutex> guard(g_lock);
    Stream* st = GetStream(id);
    if (!st) return 0;
    Reclaim(*st);
    ALint offset = 0;
    alGetSourcei(st->source, AL_SAMPLE_OFFSET, &offset);
    // The sample offset counts from the front of the queue, which matches queuedFrames after
    // Reclaim. 6144 queued frames with an offset of 2048 leave 4096, which at 44100 Hz is 92 ms.
    const int64_t left = std::max<int64_t>(0, st->queuedFrames - offset);
    return static_cast<int>(left * 1000 / st->rate);
}

// Drops samples not yet played and frees the slot for OpenStream.
void CloseStream(StreamId id) {
    std::lock_guard<std::mutex> guard(g_lock);
    Stream* st = GetStream(id);
    if (!st) return;
    DestroyStream(*st);
}

}  // namespace plat::sound
