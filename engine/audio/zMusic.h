// The music system: themes (long looping pieces chosen by place and
// situation) and jingles (short motifs over the running theme), defined as
// instances of the music script. One instance exists (zmusic); the off switch
// silences it around videos and from the options.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"

#include <cstdint>

// A theme: the C_MUSICTHEME record (44 bytes) and its instance name.
class zCMusicTheme {
public:
    static constexpr uint32_t kScriptSize = 44;
    static constexpr uint32_t kFile = 0, kReverbMix = 28, kReverbTime = 32, kTransitionType = 36,
                              kTransitionSubType = 40;

    zCMusicTheme() : record(kScriptSize) {}
    virtual ~zCMusicTheme() = default;
    virtual int IsNull() { return 0; }

    zSTRING GetFile() const { return record.GetString(kFile); }
    float GetReverbMix() const { return record.GetFloat(kReverbMix); }
    float GetReverbTime() const { return record.GetFloat(kReverbTime); }
    int GetTransitionType() const { return record.GetInt(kTransitionType); }
    int GetTransitionSubType() const { return record.GetInt(kTransitionSubType); }

    zCScriptBlock record;
    zSTRING name;  // upper case
};

// A jingle: the C_MUSICJINGLE record (32 bytes), reference counted.
class zCMusicJingle {
public:
    static constexpr uint32_t kScriptSize = 32;
    static constexpr uint32_t kMotif = 0, kTimingSubType = 28;

    zCMusicJingle() : record(kScriptSize) {}
    virtual ~zCMusicJingle() = default;
    void AddRef() { ++refCount; }
    void Release() {
        if (--refCount <= 0) delete this;
    }
    virtual int IsNull() { return 0; }

    zSTRING GetMotif() const { return record.GetString(kMotif); }
    int GetTimingSubType() const { return record.GetInt(kTimingSubType); }

    zCScriptBlock record;
    int refCount = 1;
    zSTRING name;  // upper case
};

class zCMusicSystem {
public:
    zCMusicSystem() = default;
    virtual ~zCMusicSystem() = default;
    zCMusicSystem(const zCMusicSystem&) = delete;
    zCMusicSystem& operator=(const zCMusicSystem&) = delete;

    // The off switch: while set, nothing loads or plays. Setting it silences
    // the instance; clearing it starts nothing.
    static void SetDisabled(bool disabled);
    static bool IsDisabled();

    // manner 0: the theme's own transition; 1: ending (6); 2: at once (1).
    virtual void StartTheme(const zSTRING& /*name*/, int /*manner*/, int* /*done*/) {}
    virtual zCMusicTheme* LoadThemeByScript(const zSTRING& /*name*/) { return nullptr; }
    virtual void SwitchToTheme(zCMusicTheme* /*theme*/, const float& /*volume*/, const int& /*transition*/,
                               const int& /*subType*/) {}
    virtual zCMusicTheme* CurrentTheme() { return nullptr; }
    virtual int PlayJingleByScript(const zSTRING& /*name*/) { return 0; }
    virtual void StopJingleByScript(const zSTRING& /*name*/) {}
    virtual zCMusicJingle* LoadJingleByScript(const zSTRING& /*name*/) { return nullptr; }
    virtual int PlayJingle(zCMusicJingle* /*jingle*/, const float& /*volume*/, const int& /*subType*/) { return 0; }
    virtual void ToggleMusic() {}
    virtual void Silence() {}
    virtual void SetMusicLevel(float level) { volume = level; }
    virtual float GetMusicLevel() { return volume; }
    virtual bool IsThemeDefined(const zSTRING& /*name*/) { return false; }
    // Advances fades of the back end (once per frame, by the sound output's
    // frame step).
    virtual void Update(float /*elapsedMs*/) {}

protected:
    float volume = 1.0f;
};

// The silent music system: loaders hand out empty objects, nothing plays.
class zCMusicSys_Dummy : public zCMusicSystem {
public:
    zCMusicTheme* LoadThemeByScript(const zSTRING&) override { return new zCMusicTheme; }
    zCMusicJingle* LoadJingleByScript(const zSTRING&) override { return new zCMusicJingle; }
};

// The one music system; null before the engine start-up and after its
// shutdown.
extern zCMusicSystem* zmusic;
