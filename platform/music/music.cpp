/*
 * Carries out music calls in three interchangeable ways behind Backend: as lines of text, as
 * nothing, or as looping voices of the sound layer. In the rendered case a segment is decoded once
 * into a sound buffer, and Start gives it a voice wrapped in a Layer while older layers are aimed
 * at silence. Update then moves the gains, ends silent layers and collects finished motifs, so
 * fades progress only while the owner keeps calling it with elapsed time. Voices must be given
 * back before the buffers they play are deleted, an order that ReleaseSegment and the destructor
 * both keep.
 */
#include "platform/music/music.h"

#include "platform/sound/sound.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace plat::music {
namespace {

// These words go into the recorded call lines, so changing one changes the text that readers of
// Calls see.
const char* TimingName(Timing t) {
    switch (t) {
        case Timing::Grid: return "GRID";
        case Timing::Beat: return "BEAT";
        case Timing::Measure: return "MEASURE";
        default: return "DEFAULT";
    }
}
const char* EmbellishmentName(Embellishment e) {
    switch (e) {
        case Embellishment::Fill: return "FILL";
        case Embellishment::Break: return "BREAK";
        case Embellishment::Intro: return "INTRO";
        case Embellishment::End: return "END";
        case Embellishment::EndAndIntro: return "ENDANDINTRO";
        default: return "GROOVE";
    }
}
const char* ComposeName(Compose c) {
    switch (c) {
        case Compose::Immediate: return "IMMEDIATE";
        case Compose::Beat: return "BEAT";
        case Compose::Measure: return "MEASURE";
        default: return "NONE";
    }
}

// ---- recording ---------------------------------------------------------------

class RecordingBackend : public Backend {
public:
    // The bytes are ignored, so any content gets an id, counted up from 1.
    SegmentId LoadSegment(const std::string& name, const std::vector<uint8_t>&) override {
        const SegmentId id = next++;
        names[id] = name;
        calls.push_back("LoadSegment " + name);
        return id;
    }
    void ReleaseSegment(SegmentId s) override {
        // Logged before the erase, because Name gives "?" once the id is gone.
        calls.push_back("ReleaseSegment " + Name(s));
        names.erase(s);
    }
    // Every segment file carries its own band unless its name says which:
    // "X@B.SGT" shares band B with every other "@B" segment.
    int SegmentBand(SegmentId s) override {
        const std::string n = Name(s);
        const size_t at = n.find('@');
        // Without '@' the number comes from the id, so two loads of one file count as different
        // bands: id 3 gives 1003.
        if (at == std::string::npos) return 1000 + s;
        return static_cast<int>(std::hash<std::string>{}(n.substr(at + 1, n.find('.', at) - at - 1)) & 0x3FFFFFFF) + 1;
    }
    void DownloadBand(int band) override { calls.push_back("DownloadBand " + std::to_string(band)); }
    void UnloadBand(int band) override { calls.push_back("UnloadBand " + std::to_string(band)); }
    void PlayPrimary(SegmentId s, Timing t) override {
        calls.push_back("PlaySegment " + Name(s) + " " + TimingName(t));
    }
    void Transition(SegmentId s, Embellishment e, Compose c) override {
        calls.push_back(std::string("AutoTransition ") + Name(s) + " " + EmbellishmentName(e) + " " + ComposeName(c));
    }
    bool PlayMotif(SegmentId s, const std::string& motif, Timing t) override {
        calls.push_back("PlayMotif " + Name(s) + " " + motif + " " + TimingName(t));
        // The answer depends only on whether AddMotif offered this name; the segment plays no
        // part.
        return motifs.count(motif) != 0;
    }
    void AddMotif(const std::string& motif, const std::vector<uint8_t>&) override { motifs[motif] = 1; }
    void StopAll() override { calls.push_back("Stop"); }
    void SetMasterVolume(int cb) override { calls.push_back("MasterVolume " + std::to_string(cb)); }
    void SetReverb(float mixDb, float timeMs) override {
        // Both values are rounded to whole numbers: -9.6 and 1500.4 are recorded as "Reverb -10
        // 1500".
        calls.push_back("Reverb " + std::to_string(static_cast<int>(std::lround(mixDb))) + " " +
                        std::to_string(static_cast<int>(std::lround(timeMs))));
    }
    void Update(float) override {}
    const std::vector<std::string>& Calls() const override { return calls; }

private:
    std::string Name(SegmentId s) const {
        auto it = names.find(s);
        return it == names.end() ? "?" : it->second;
    }
    std::map<SegmentId, std::string> names;
    std::map<std::string, int> motifs;
    std::vector<std::string> calls;
    SegmentId next = 1;
};

// ---- silent --------------------------------------------------------------------

class SilentBackend : public Backend {
public:
    // Ids still count up from 1, since 0 would tell the caller that the load failed.
    SegmentId LoadSegment(const std::string&, const std::vector<uint8_t>&) override { return next++; }
    void ReleaseSegment(SegmentId) override {}
    int SegmentBand(SegmentId) override { return 0; }
    void DownloadBand(int) override {}
    void UnloadBand(int) override {}
    void PlayPrimary(SegmentId, Timing) override {}
    void Transition(SegmentId, Embellishment, Compose) override {}
    bool PlayMotif(SegmentId, const std::string&, Timing) override { return false; }
    void AddMotif(const std::string&, const std::vector<uint8_t>&) override {}
    void StopAll() override {}
    void SetMasterVolume(int) override {}
    void SetReverb(float, float) override {}
    void Update(float) override {}
    const std::vector<std::string>& Calls() const override { return none; }

private:
    SegmentId next = 1;
    std::vector<std::string> none;
};

// ---- rendered audio --------------------------------------------------------------

class RenderedBackend : public Backend {
public:
    // At least 1 ms, so that a transition that is not immediate stays a fade and does not turn
    // into a cut in Start.
    explicit RenderedBackend(float fade) : fadeMs(std::max(1.0f, fade)) {}
    ~RenderedBackend() override {
        StopAll();
        for (auto& s : segments) sound::DeleteBuffer(s.second.buffer);
        for (auto& m : motifBuffers) sound::DeleteBuffer(m.second);
    }

    SegmentId LoadSegment(const std::string&, const std::vector<uint8_t>& bytes) override {
        sound::BufferId buffer = Decode(bytes);
        if (!buffer) return 0;
        const SegmentId id = next++;
        segments[id] = Segment{buffer};
        return id;
    }
    void ReleaseSegment(SegmentId s) override {
        auto it = segments.find(s);
        if (it == segments.end()) return;
        // One segment can play in two layers after a crossfade into itself, so the search goes
        // through all of them. Ended layers stay in the list until Update removes them.
        for (Layer& l : layers)
            if (l.segment == s) EndLayer(l);
        sound::DeleteBuffer(it->second.buffer);
        segments.erase(it);
    }
    int SegmentBand(SegmentId) override { return 0; }
    void DownloadBand(int) override {}
    void UnloadBand(int) override {}
    void PlayPrimary(SegmentId s, Timing) override { Start(s, 0.0f); }
    // Every transition leads into the segment: an ending fades the running
    // music out while the new segment fades in, like the other embellishments
    // (an immediate one cuts over).
    void Transition(SegmentId s, Embellishment, Compose c) override {
        Start(s, c == Compose::Immediate ? 0.0f : fadeMs);
    }
    bool PlayMotif(SegmentId, const std::string& motif, Timing) override {
        auto it = motifBuffers.find(motif);
        if (it == motifBuffers.end()) return false;
        const sound::VoiceId v = sound::AllocVoice(false);
        // The motif is known but no voice is free: it is skipped, and the result is still true
        // because false means an unknown motif.
        if (v < 0) return true;
        sound::VoiceSetBuffer(v, it->second, 0, -1);
        sound::VoiceSetGain(v, master);
        sound::VoicePlay(v);
        motifVoices.push_back(v);
        return true;
    }
    void AddMotif(const std::string& motif, const std::vector<uint8_t>& bytes) override {
        // The first file offered under a name stays. A failed decode adds no entry, so a later
        // call may try again.
        if (motifBuffers.count(motif)) return;
        if (sound::BufferId b = Decode(bytes)) motifBuffers[motif] = b;
    }
    void StopAll() override {
        for (Layer& l : layers) EndLayer(l);
        layers.clear();
        for (sound::VoiceId v : motifVoices) sound::ReleaseVoice(v);
        motifVoices.clear();
    }
    // Turns hundredths of a decibel into a linear factor: -2000 gives 0.1 and 0 gives 1. Apply
    // sends it to the layers at once, even in the middle of a fade.
    void SetMasterVolume(int cb) override {
        // -3334 hundredths of a decibel is the quiet end of the scale.
        master = cb <= -3334 ? 0.0f : std::pow(10.0f, static_cast<float>(cb) / 2000.0f);
        Apply();
    }
    void SetReverb(float, float) override {}
    void Update(float ms) override {
        for (Layer& l : layers) {
            // With a 1000 ms fade the rate is 0.001, so a 16 ms step moves the gain by 0.016. min
            // and max stop it exactly at the target.
            if (l.gain < l.target) l.gain = std::min(l.target, l.gain + l.rate * ms);
            if (l.gain > l.target) l.gain = std::max(l.target, l.gain - l.rate * ms);
        }
        // Both must be zero: a layer that is about to fade in also has gain 0, but its target is
        // 1.
        for (Layer& l : layers)
            if (l.gain <= 0.0f && l.target <= 0.0f) EndLayer(l);
        layers.erase(std::remove_if(layers.begin(), layers.end(), [](const Layer& l) { return l.voice < 0; }),
                     layers.end());
        // The index stays put after an erase, since the next voice has moved into its place.
        for (size_t i = 0; i < motifVoices.size();) {
            if (sound::VoiceGetStatus(motifVoices[i]) == sound::VoiceStatus::Done) {
                sound::ReleaseVoice(motifVoices[i]);
                motifVoices.erase(motifVoices.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        Apply();
    }
    const std::vector<std::string>& Calls() const override { return none; }

private:
    struct Segment {
        sound::BufferId buffer = 0;
    };
    struct Layer {
        SegmentId segment = 0;
        // -1 marks an ended layer, which the next Update drops from the list.
        sound::VoiceId voice = -1;
        float gain = 0.0f;
        float target = 1.0f;
        float rate = 1.0f;  // gain per millisecond
    };

    static sound::BufferId Decode(const std::vector<uint8_t>& bytes) {
        sound::WaveInfo info;
        std::vector<int16_t> samples;
        if (!sound::DecodeMusic(bytes.data(), bytes.size(), info, samples)) return 0;
        return sound::CreateBuffer(samples.data(), info.frames, info.channels, info.rate);
    }
    void EndLayer(Layer& l) {
        if (l.voice >= 0) sound::ReleaseVoice(l.voice);
        // Cleared so that a second call cannot release a voice that AllocVoice has since given to
        // someone else.
        l.voice = -1;
    }
    void Start(SegmentId s, float fade) {
        auto it = segments.find(s);
        // An unknown segment returns before the layers are touched, so the current music plays on.
        if (it == segments.end()) return;
        // A layer still fading in turns around from its present gain: at 0.4 with a 1000 ms fade
        // it is silent after 400 ms.
        for (Layer& l : layers) {
            l.target = 0.0f;
            l.rate = fade > 0.0f ? 1.0f / fade : 1.0f;
            if (fade <= 0.0f) l.gain = 0.0f;
        }
        const sound::VoiceId v = sound::AllocVoice(false);
        if (v >= 0) {
            sound::VoiceSetBuffer(v, it->second.buffer, 0, -1);
            sound::VoiceSetLoop(v, true);
            Layer l;
            l.segment = s;
            l.voice = v;
            l.gain = fade > 0.0f ? 0.0f : 1.0f;
            l.target = 1.0f;
            l.rate = fade > 0.0f ? 1.0f / fade : 1e9f;
            layers.push_back(l);
            // Set before VoicePlay because AllocVoice leaves the voice at gain 1, and a fade-in
            // would otherwise begin at full volume.
            sound::VoiceSetGain(v, l.gain * master);
            sound::VoicePlay(v);
        }
        // A cut has set the old gains to 0 above; a step of 0 ms makes Update release those layers
        // now instead of at its next regular call.
        if (fade <= 0.0f) Update(0.0f);
    }
    void Apply() {
        for (const Layer& l : layers)
            if (l.voice >= 0) sound::VoiceSetGain(l.voice, l.gain * master);
    }

    float fadeMs;
    float master = 1.0f;
    std::map<SegmentId, Segment> segments;
    std::map<std::string, sound::BufferId> motifBuffers;
    std::vector<Layer> layers;
    std::vector<sound::VoiceId> motifVoices;
    SegmentId next = 1;
    std::vector<std::string> none;
};

}  // namespace

std::unique_ptr<Backend> CreateRecordingBackend() { return std::make_unique<RecordingBackend>(); }
std::unique_ptr<Backend> CreateSilentBackend() { return std::make_unique<SilentBackend>(); }
std::unique_ptr<Backend> CreateRenderedBackend(float fadeMs) { return std::make_unique<RenderedBackend>(fadeMs); }

}  // namespace plat::music
