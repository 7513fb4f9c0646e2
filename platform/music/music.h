// Music back ends: what plays the themes and jingles of the music system.
// The engine decides what plays when (themes, transitions, timing, motifs);
// a back end only carries the calls out:
//   - the recording back end keeps every call as a line of text (tests, and
//     the reference of what the music system asked for);
//   - the silent back end does nothing;
//   - the rendered back end plays each segment's audio file (a WAV file,
//     looping) through the sound layer's voices and turns composed
//     transitions into short crossfades. Styles, bands and motifs of composed
//     music cannot be reproduced; a motif plays the audio file of that name
//     once over the theme when one was loaded, else nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::music {

enum class Timing { Default, Grid, Beat, Measure };
enum class Embellishment { Groove, Fill, Break, Intro, End, EndAndIntro };
enum class Compose { None, Immediate, Beat, Measure };

using SegmentId = int;  // 0 is none

class Backend {
public:
    virtual ~Backend() = default;
    // A segment from the bytes of its file (name for the record); 0 when
    // the back end cannot use them.
    virtual SegmentId LoadSegment(const std::string& name, const std::vector<uint8_t>& bytes) = 0;
    virtual void ReleaseSegment(SegmentId segment) = 0;
    // The band (instrument set) a segment's style carries: segments of one
    // band share it; 0 when none.
    virtual int SegmentBand(SegmentId segment) = 0;
    virtual void DownloadBand(int band) = 0;
    virtual void UnloadBand(int band) = 0;
    // Plays at once as the primary segment.
    virtual void PlayPrimary(SegmentId segment, Timing timing) = 0;
    // A composed transition into the segment.
    virtual void Transition(SegmentId segment, Embellishment embellishment, Compose flags) = 0;
    // A motif of the segment's style over the running music; false when the
    // style has no such motif.
    virtual bool PlayMotif(SegmentId segment, const std::string& motif, Timing timing) = 0;
    // Offers a short sound (a motif's file) for later PlayMotif calls.
    virtual void AddMotif(const std::string& motif, const std::vector<uint8_t>& bytes) = 0;
    virtual void StopAll() = 0;
    // Hundredths of a decibel: 0 full, -3334 quiet.
    virtual void SetMasterVolume(int centibels) = 0;
    virtual void SetReverb(float mixDb, float timeMs) = 0;
    // Advances fades by elapsed milliseconds.
    virtual void Update(float elapsedMs) = 0;
    // What the recording back end kept (empty for the others).
    virtual const std::vector<std::string>& Calls() const = 0;
};

std::unique_ptr<Backend> CreateRecordingBackend();
std::unique_ptr<Backend> CreateSilentBackend();
// Needs the sound layer's output open; crossfades last fadeMs.
std::unique_ptr<Backend> CreateRenderedBackend(float fadeMs = 1000.0f);

}  // namespace plat::music
