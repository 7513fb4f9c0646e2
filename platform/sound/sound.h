// The audio output of the engine: one output device (the default playback
// device, or a loopback device whose mixing the caller pulls), a finite pool of
// voices the engine allocates itself, decoded sample buffers and one room
// reverb. Built on OpenAL Soft with its EFX extension; only this layer includes
// OpenAL or libsndfile.
//
// The layer applies the values it is given literally: gains are linear, the
// engine computes distance volumes itself (a 3D voice is only panned and
// filtered here), pan 0..1 runs from left to right.
//
// Everything here runs on the main thread except DecodeWave, which any thread
// may call (the resource loader decodes waves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::sound {

// Failing calls leave their reason in plat::LastError().

// ---- wave files -------------------------------------------------------------

// Sample formats as the engine classifies a wave.
enum WaveFormat : int {
    kFormatMono8 = 0,
    kFormatMono16 = 1,
    kFormatStereo8 = 2,
    kFormatStereo16 = 3,
    kFormatAdpcmMono = 5,
    kFormatAdpcmStereo = 7,
    kFormatOther = 99,
};

struct WaveInfo {
    int rate = 0;        // frames per second as stored
    int channels = 0;    // 1 or 2 (others are refused)
    int format = kFormatOther;
    bool adpcm = false;  // stored compressed (decoded on loading)
    uint32_t frames = 0;
    float lengthMs = 0.0f;
};

// Reads a RIFF WAVE image held in memory (PCM 8 or 16 bit, IMA ADPCM; mono or
// stereo) into interleaved 16-bit samples. Anything else, and any damaged
// file, gives false with plat::LastError() saying why; nothing is read outside the
// image.
bool DecodeWave(const void* data, size_t size, WaveInfo& info, std::vector<int16_t>& samples);

// The same for music (WAV in any of those encodings; compressed music
// formats are not read).
bool DecodeMusic(const void* data, size_t size, WaveInfo& info, std::vector<int16_t>& samples);

// Writes interleaved 16-bit samples as a WAV image (PCM 16 or 8 bit, or IMA
// ADPCM). Used by tools and tests to make their wave files.
enum class WaveEncoding { Pcm16, Pcm8, ImaAdpcm };
bool EncodeWave(const int16_t* samples, uint32_t frames, int channels, int rate, WaveEncoding encoding,
                std::vector<uint8_t>& out);

// ---- the device ---------------------------------------------------------------

struct DeviceConfig {
    int rate = 22050;
    int channels = 2;        // 1 or 2
    bool loopback = false;   // no hardware: the caller renders with Render()
    int maxVoices = 32;      // size of the voice pool
};

// Makes every later Open use OpenAL Soft's null output: sound is mixed and
// timed as usual but never reaches a device (a machine without one, CI).
void UseSilentOutput();

// Opens the output. False when no device can be opened (plat::LastError() says why).
bool Open(const DeviceConfig& config);
void Close();
bool IsOpen();
// A short description of the opened device.
std::string DeviceDescription();
int OutputRate();
bool HasReverb();
// Loopback devices only: mixes the next frames into interleaved float samples
// (two per frame for stereo). False without a loopback device.
bool Render(float* out, int frames);
// Wall time spent mixing inside Render divided by the audio time it produced,
// in percent (0 until something was rendered; the default device reports 0).
float MixLoadPercent();

void SetMasterGain(float gain);

// Room reverb preset 0..25 (generic, padded cell, room, ... psychotic).
void SetRoomPreset(int index);

// ---- sample buffers -------------------------------------------------------------

using BufferId = uint32_t;  // 0 is none
// A buffer of interleaved 16-bit samples; 0 when it cannot be made.
BufferId CreateBuffer(const int16_t* samples, uint32_t frames, int channels, int rate);
void DeleteBuffer(BufferId buffer);

// ---- voices ---------------------------------------------------------------------

using VoiceId = int;  // -1 is none

enum class VoiceStatus { Free, Done, Playing, Stopped };

// Voices in use and the pool's size; the limit can be lowered (tests give 0,
// 1 or 2) but not above the pool the device was opened with.
int VoiceLimit();
void SetVoiceLimit(int limit);
int VoicesInUse();

// A free voice, or -1 when the limit is reached.
VoiceId AllocVoice(bool positional);
void ReleaseVoice(VoiceId voice);

// Attaches a buffer, played at the buffer's own rate until VoiceSetRate sets
// another; loop points are in bytes of 16-bit sample data of the buffer
// (end -1 = the end of the buffer).
void VoiceSetBuffer(VoiceId voice, BufferId buffer, int32_t loopStartByte, int32_t loopEndByte);
void VoiceSetRate(VoiceId voice, int rateHz);
void VoiceSetGain(VoiceId voice, float gain);
// 2-D voices: 0 left, 0.5 centre, 1 right.
void VoiceSetPan(VoiceId voice, float pan);
// Positional voices: where the sound is in the listener's frame (x right,
// y up, z ahead) and which way it faces; only the direction matters here.
void VoiceSetPosition(VoiceId voice, float x, float y, float z);
void VoiceSetOrientation(VoiceId voice, float fx, float fy, float fz);
void VoiceSetVelocity(VoiceId voice, float x, float y, float z);
void VoiceSetCone(VoiceId voice, float innerDegrees, float outerDegrees, float outerGain);
// Low-pass: 1 lets everything through, smaller values damp the highs.
void VoiceSetLowpass(VoiceId voice, float gainHF);
// Share of the voice sent to the room reverb, 0..1.
void VoiceSetReverbSend(VoiceId voice, float level);
void VoiceSetLoop(VoiceId voice, bool loop);
void VoicePlay(VoiceId voice);
void VoiceStop(VoiceId voice);    // keeps the position: Resume continues
void VoiceResume(VoiceId voice);
void VoiceEnd(VoiceId voice);     // done at once
VoiceStatus VoiceGetStatus(VoiceId voice);

// ---- streams ----------------------------------------------------------------------

// A stream plays samples queued in order as they arrive (the sound of a
// video); it has its own source outside the voice pool.
using StreamId = int;  // -1 is none
StreamId OpenStream(int channels, int rate);
void StreamQueue(StreamId stream, const int16_t* samples, uint32_t frames);
void StreamSetGain(StreamId stream, float gain);
void StreamPause(StreamId stream, bool paused);
// Milliseconds of queued audio not yet played.
int StreamQueuedMs(StreamId stream);
void CloseStream(StreamId stream);

}  // namespace plat::sound
