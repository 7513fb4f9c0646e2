// The music system of the game: themes and jingles from the music script
// "system\music.src", played by a music back end (platform/music): the audio
// files of the themes through the sound output, or a recording of the calls
// (tests), or nothing.
#pragma once

#include "engine/audio/zMusic.h"
#include "platform/music/music.h"

#include <map>
#include <memory>
#include <set>

class zCScriptParser;

class zCMusicTheme_DM : public zCMusicTheme {
public:
    ~zCMusicTheme_DM() override;
    plat::music::SegmentId segment = 0;
    plat::music::Backend* backend = nullptr;  // the segment's owner
};

class zCMusicSys_DirectMusic : public zCMusicSystem {
public:
    static constexpr uint32_t kConfigSize = 24;

    zCMusicSys_DirectMusic();
    ~zCMusicSys_DirectMusic() override;

    void StartTheme(const zSTRING& name, int manner, int* done) override;
    zCMusicTheme* LoadThemeByScript(const zSTRING& name) override;
    void SwitchToTheme(zCMusicTheme* theme, const float& volume, const int& transition, const int& subType) override;
    zCMusicTheme* CurrentTheme() override { return activeTheme; }
    int PlayJingleByScript(const zSTRING& name) override;
    void StopJingleByScript(const zSTRING&) override {}
    zCMusicJingle* LoadJingleByScript(const zSTRING& name) override;
    int PlayJingle(zCMusicJingle* jingle, const float& volume, const int& subType) override;
    void ToggleMusic() override;
    void Silence() override;
    void SetMusicLevel(float level) override;
    float GetMusicLevel() override;
    bool IsThemeDefined(const zSTRING& name) override;
    void Update(float elapsedMs) override;

    plat::music::Backend* GetBackend() { return backend.get(); }
    zCScriptParser* GetParser() { return parser; }
    bool IsMuted() const { return muted; }

    // The console handler of "PLAY THEME", "PLAY JINGLE", "STOP JINGLE" and
    // "TOGGLE MUSIC".
    static int EvalConsoleCommand(const zSTRING& line, zSTRING& reply);

private:
    friend struct zCMusicSys_DirectMusicTestAccess;
    // The back end and the music script parser the next instance takes in
    // place of its own (not owned); none: it plays through the sound output
    // when that is open, else silently, and compiles or loads its script.
    static std::unique_ptr<plat::music::Backend> nextBackend;
    static zCScriptParser* presetParser;

    bool LocateAndRead(const zSTRING& file, zSTRING& foundName, std::vector<uint8_t>& bytes);
    void ApplyBand(plat::music::SegmentId segment);

    std::unique_ptr<plat::music::Backend> backend;
    zCScriptParser* parser = nullptr;
    bool ownsParser = false;
    zCScriptBlock config;
    zCMusicTheme* activeTheme = nullptr;
    int currentBand = 0;
    bool muted = false;
    std::set<std::string> offeredMotifs;
};
