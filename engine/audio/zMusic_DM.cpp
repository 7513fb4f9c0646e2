/*
 * Turns theme and jingle names of the music script into calls on one music back end. A theme start
 * looks up the script instance, reads a music file, makes a segment of it, exchanges the
 * instrument band and hands the segment over; from then on the system owns the theme as the active
 * one. Jingles are motifs laid over the active theme's segment, so a theme has to run first. The
 * console handler is static and reaches the living instance through a file-level pointer. The back
 * end owns the segments, so themes must be deleted before it goes.
 */
#include "engine/audio/zMusic_DM.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "platform/sound/sound.h"

#include <memory>

// The constructor does not set this pointer; whoever makes the system does. The destructor clears
// it when it still points to the dying instance.
zCMusicSystem* zmusic = nullptr;

namespace {

// Kept outside the instance, so the setting can be made before a music system exists and survives
// its deletion.
bool g_disabled = false;
zCMusicSys_DirectMusic* g_instance = nullptr;

// Values outside 1 to 3, among them the 0 of an unset sub type, give the default timing.
plat::music::Timing TimingOf(int subType) {
    switch (subType) {
        case 1: return plat::music::Timing::Grid;
        case 2: return plat::music::Timing::Beat;
        case 3: return plat::music::Timing::Measure;
        default: return plat::music::Timing::Default;
    }
}

// Value 1 has no row of its own, because SwitchToTheme plays that transition directly and does not
// ask here. It would give Groove like every other value outside 3 to 7.
plat::music::Embellishment EmbellishmentOf(int transition) {
    switch (transition) {
        case 3: return plat::music::Embellishment::Fill;
        case 4: return plat::music::Embellishment::Break;
        case 5: return plat::music::Embellishment::Intro;
        case 6: return plat::music::Embellishment::End;
        case 7: return plat::music::Embellishment::EndAndIntro;
        default: return plat::music::Embellishment::Groove;
    }
}

plat::music::Compose ComposeOf(int subType) {
    switch (subType) {
        case 1: return plat::music::Compose::Immediate;
        case 2: return plat::music::Compose::Beat;
        case 3: return plat::music::Compose::Measure;
        default: return plat::music::Compose::None;
    }
}

// Linear in the level: 1.0 gives 0 (unchanged), 0.5 gives -1667 and 0.0 gives -3334. The level is
// not limited here, so one above 1.0 yields a positive value.
int VolumeToCentibels(float v) { return static_cast<int>(v * 3334.0f - 3334.0f); }

}  // namespace

void zCMusicSystem::SetDisabled(bool disabled) {
    g_disabled = disabled;
    // Silence does not look at the disabled flag, so it still works after the flag was set the
    // line before.
    if (disabled && zmusic) zmusic->Silence();
}

bool zCMusicSystem::IsDisabled() { return g_disabled; }

// Releases the segment through the back end that made it, so the back end must still exist when a
// theme is deleted. Both pointers are tested because a theme that failed to load has no segment.
zCMusicTheme_DM::~zCMusicTheme_DM() {
    if (backend && segment) backend->ReleaseSegment(segment);
}

// Moved into the next instance and therefore used once, while the preset parser below stays set
// for later instances too.
std::unique_ptr<plat::music::Backend> zCMusicSys_DirectMusic::nextBackend;
zCScriptParser* zCMusicSys_DirectMusic::presetParser = nullptr;

// Sets up the parser first, then the configuration, then the back end, since the master volume set
// near the end needs the last two.
zCMusicSys_DirectMusic::zCMusicSys_DirectMusic() : config(kConfigSize) {
    if (zoptions) zoptions->ChangeDir(DIR_SCRIPTS);
    if (presetParser) {
        parser = presetParser;
    } else {
        parser = new zCScriptParser(100);
        ownsParser = true;
        if (parser->CompileOrLoad("system\\music.src") == 0) parser->LinkCode();
    }
    // The script writes its instances straight into blocks of these fixed sizes, so the sizes of
    // the script classes are compared with them before the first instance is read.
    parser->VerifyClassSizeByName("C_MUSICSYS_CFG", static_cast<int>(kConfigSize));
    parser->VerifyClassSizeByName("C_MUSICTHEME", static_cast<int>(zCMusicTheme::kScriptSize));
    parser->VerifyClassSizeByName("C_MUSICJINGLE", static_cast<int>(zCMusicJingle::kScriptSize));
    // Offset 0 holds the music level. It is set before the script instance is read, so that a
    // script without MUSICSYSCONFIG plays at full level.
    config.SetFloat(0, 1.0f);
    const int cfg = parser->FindSymbolIndex("MUSICSYSCONFIG");
    if (cfg >= 0 && parser->IsInstanceOfClass(cfg, "C_MUSICSYS_CFG")) parser->InitInstanceObjectAt(cfg, &config);

    if (nextBackend) {
        backend = std::move(nextBackend);
    } else if (plat::sound::IsOpen()) {
        backend = plat::music::CreateRenderedBackend();
    } else {
        backend = plat::music::CreateSilentBackend();
    }
    // The console outlives the music system. The static flag keeps a second instance from adding
    // the same commands and handler again.
    static bool registered = false;
    if (!registered) {
        registered = true;
        zCConsole& con = zCConsole::mainConsole;
        con.AddCommand("PLAY THEME", "PLAYS A SCRIPT THEME");
        con.AddCommand("PLAY JINGLE", "PLAYS A SCRIPT JINGLE");
        con.AddCommand("STOP JINGLE", "Stops script jingle(s)  (not yet)");
        con.AddCommand("TOGGLE MUSIC", "Toggles music on/off");
        con.AddCommandHandler(&zCMusicSys_DirectMusic::EvalConsoleCommand);
    }
    backend->SetMasterVolume(VolumeToCentibels(GetMusicLevel()));
    activeTheme = nullptr;
    g_instance = this;
}

// The order matters: playback stops, then the active theme gives its segment back, and then the
// back end goes. With the back end reset first, the theme's destructor would call through a
// dangling pointer.
zCMusicSys_DirectMusic::~zCMusicSys_DirectMusic() {
    backend->StopAll();
    delete activeTheme;
    activeTheme = nullptr;
    backend.reset();
    if (ownsParser) delete parser;
    parser = nullptr;
    if (g_instance == this) g_instance = nullptr;
    if (zmusic == this) zmusic = nullptr;
}

// Asks whether the symbol exists, not whether it is a theme; LoadThemeByScript is the one that
// checks the class.
bool zCMusicSys_DirectMusic::IsThemeDefined(const zSTRING& name) {
    return parser && parser->FindSymbolIndex(name.Upper()) >= 0;
}

// Writes both output parameters only when the file was found, opened and read; on false they are
// as the caller passed them. An empty file counts as read.
bool zCMusicSys_DirectMusic::LocateAndRead(const zSTRING& file, zSTRING& foundName, std::vector<uint8_t>& bytes) {
    const zSTRING musicDir = zoptions ? zoptions->GetDirectoryText(DIR_MUSIC) : zSTRING();
    std::unique_ptr<zFILE> f(zNewFileObject(zSTRING()));
    if (!f || f->SearchFile(file, musicDir, true) != 0) return false;
    if (f->Open(false) != 0) return false;
    zSTRING data;
    const int rc = f->ReadWholeFile(data);
    f->Close();
    if (rc != 0) return false;
    bytes.assign(data.begin(), data.end());
    foundName = file;
    return true;
}

// Returns either the active theme itself, when the name matches, or a new theme that belongs to
// the caller until SwitchToTheme takes it over. A caller must therefore compare with CurrentTheme
// before deleting the result. Null means disabled, unknown to the script, or no playable file, not
// even the default.
zCMusicTheme* zCMusicSys_DirectMusic::LoadThemeByScript(const zSTRING& name) {
    if (IsDisabled()) return nullptr;
    const zSTRING upper = name.Upper();
    if (activeTheme && activeTheme->name == upper) return activeTheme;
    const int index = parser->FindSymbolIndex(upper);
    if (index < 0 || !parser->IsInstanceOfClass(index, "C_MUSICTHEME")) {
        zERR_FAULT("C: zMusic_DM(zCMusicSys_DirectMusic :: LoadThemeByScript):Unknown Theme ID: " + upper);
        return nullptr;
    }
    auto* theme = new zCMusicTheme_DM;
    parser->InitInstanceObjectAt(index, &theme->record);
    theme->name = upper;
    theme->backend = backend.get();
    // The theme's file, or the form the back end plays (".WAV"),
    // else the default theme.
    const zSTRING file = theme->GetFile().Upper();
    // For "FOREST.SGT" this yields "FOREST.SGT" and "FOREST.WAV", so the exact name wins over the
    // converted file. A name without a dot is tried as it is and with ".WAV" added.
    auto candidates = [](const zSTRING& f) {
        zSTRING base = f;
        const size_t dot = base.rfind('.');
        if (dot != zSTRING::npos) base.erase(dot);
        return std::vector<zSTRING>{f, base + ".WAV"};
    };
    std::vector<zSTRING> tries = candidates(file);
    for (const zSTRING& d : candidates("DEFAULT.SGT")) tries.push_back(d);
    bool found = false;
    for (const zSTRING& candidate : tries) {
        zSTRING foundName;
        std::vector<uint8_t> bytes;
        if (!LocateAndRead(candidate, foundName, bytes)) continue;
        // Set as soon as a file could be read, even if the back end then refuses it. A damaged
        // file is thus reported as damaged, and the message below is left for the case where no
        // candidate could be read.
        found = true;
        theme->segment = backend->LoadSegment(foundName.ToChar(), bytes);
        if (theme->segment) break;
        zERR_FAULT("C: zMusic_DM(zCMusicSys_DirectMusic :: LoadThemeByScript):damaged music file: " + foundName +
                   " (theme " + upper + ")");
    }
    if (!found) {
        zERR_FAULT("C: zMusic_DM(zCMusicSys_DirectMusic :: LoadThemeByScript):file not found: " + file);
    }
    if (!theme->segment) {
        delete theme;
        return nullptr;
    }
    // The band is exchanged at load time, so it is in place when SwitchToTheme plays the segment.
    ApplyBand(theme->segment);
    return theme;
}

// Downloads the new band before the old one is unloaded, and does nothing when both are the same.
// A current band of 0 means that none was downloaded yet, so there is nothing to unload.
void zCMusicSys_DirectMusic::ApplyBand(plat::music::SegmentId segment) {
    const int band = backend->SegmentBand(segment);
    if (band == currentBand) return;
    backend->DownloadBand(band);
    if (currentBand) backend->UnloadBand(currentBand);
    currentBand = band;
}

// The done flag becomes 1 for a started, already active or empty name and 0 when the theme cannot
// be loaded. While music is disabled it is not written at all, so the caller has to initialise it.
void zCMusicSys_DirectMusic::StartTheme(const zSTRING& name, int manner, int* done) {
    if (IsDisabled()) return;
    if (done) *done = 1;
    if (name.empty()) return;
    const zSTRING upper = name.Upper();
    if (activeTheme && activeTheme->name == upper) return;
    zCMusicTheme* theme = LoadThemeByScript(upper);
    if (!theme) {
        if (done) *done = 0;
        return;
    }
    // Manner 1 becomes transition 6 (an End embellishment), manner 2 becomes 1 (played directly
    // without a transition), and anything else becomes 0, which lets the theme's script values
    // decide.
    const int transition = manner == 1 ? 6 : manner == 2 ? 1 : 0;
    const float volume = -1.0f;
    const int subType = 0;
    SwitchToTheme(theme, volume, transition, subType);
}

// Takes ownership of the theme when it gets as far as playing it; on each of the early returns the
// theme stays with the caller. The volume parameter has no name because it is not used.
void zCMusicSys_DirectMusic::SwitchToTheme(zCMusicTheme* theme, const float&, const int& transitionIn,
                                           const int& subTypeIn) {
    if (IsDisabled() || !theme) return;
    if (activeTheme && activeTheme->name == theme->name) return;
    auto* dm = dynamic_cast<zCMusicTheme_DM*>(theme);
    if (!dm || !dm->segment) return;
    const int transition = transitionIn == 0 ? theme->GetTransitionType() : transitionIn;
    const int subType = subTypeIn == 0 ? theme->GetTransitionSubType() : subTypeIn;
    if (transition == 1) {
        backend->PlayPrimary(dm->segment, TimingOf(subType));
    } else {
        backend->Transition(dm->segment, EmbellishmentOf(transition), ComposeOf(subType));
    }
    backend->SetReverb(theme->GetReverbMix(), theme->GetReverbTime());
    // The old theme goes only now, after the back end has been given the new segment, since its
    // destructor releases the segment that was playing.
    if (activeTheme != theme) delete activeTheme;
    activeTheme = theme;
}

// The caller gets the new jingle and gives it back with Release.
zCMusicJingle* zCMusicSys_DirectMusic::LoadJingleByScript(const zSTRING& name) {
    if (IsDisabled()) return nullptr;
    const zSTRING upper = name.Upper();
    const int index = parser->FindSymbolIndex(upper);
    if (index < 0 || !parser->IsInstanceOfClass(index, "C_MUSICJINGLE")) {
        zERR_FAULT("C: zMusic_DM(zCMusicSys_DirectMusic :: LoadJingleByScript):Unknown Jingle ID: " + upper);
        return nullptr;
    }
    auto* jingle = new zCMusicJingle;
    parser->InitInstanceObjectAt(index, &jingle->record);
    jingle->name = upper;
    return jingle;
}

int zCMusicSys_DirectMusic::PlayJingleByScript(const zSTRING& name) {
    if (IsDisabled()) return 0;
    if (!activeTheme) {
        zERR_WARNING("C:zMusic_DM(zCMusicSys_DirectMusic :: PlayJingleByScript): No active Theme!");
        return 0;
    }
    zCMusicJingle* jingle = LoadJingleByScript(name);
    if (!jingle) return 0;
    const float volume = -1.0f;
    const int subType = 0;
    const int result = PlayJingle(jingle, volume, subType);
    // PlayJingle stores no pointer to the jingle, so it can go as soon as the call returns.
    jingle->Release();
    return result;
}

int zCMusicSys_DirectMusic::PlayJingle(zCMusicJingle* jingle, const float&, const int& subTypeIn) {
    if (IsDisabled() || !activeTheme || !jingle) return 0;
    auto* dm = dynamic_cast<zCMusicTheme_DM*>(activeTheme);
    const std::string motif = jingle->GetMotif().ToChar();
    // A motif's own audio file, when one exists, is what the back end plays.
    if (!offeredMotifs.count(motif)) {
        // Remembered before the search, so a motif without a file of its own costs one disk search
        // and not one for each time it is played.
        offeredMotifs.insert(motif);
        for (const char* ext : {".WAV"}) {
            zSTRING found;
            std::vector<uint8_t> bytes;
            if (LocateAndRead(zSTRING(motif.c_str()).Upper() + ext, found, bytes)) {
                backend->AddMotif(motif, bytes);
                break;
            }
        }
    }
    // As with themes, sub type 0 means the value from the script.
    const int subType = subTypeIn == 0 ? jingle->GetTimingSubType() : subTypeIn;
    if (!backend->PlayMotif(dm ? dm->segment : 0, motif, TimingOf(subType))) {
        zERR_WARNING("C: zMusic_DM(zCMusicSys_DirectMusic::PlayJingle): No such motif: " + zSTRING(motif.c_str()));
    }
    return 0;
}

// Playback stops before the theme's destructor releases the segment. The current band stays loaded
// and recorded, so ApplyBand can skip the download if the next theme uses the same one.
void zCMusicSys_DirectMusic::Silence() {
    backend->StopAll();
    delete activeTheme;
    activeTheme = nullptr;
}

// Muting keeps the active theme and the band number, because unmuting needs both to load the band
// again and bring the same segment back.
void zCMusicSys_DirectMusic::ToggleMusic() {
    muted = !muted;
    if (muted) {
        if (currentBand) backend->UnloadBand(currentBand);
        backend->StopAll();
    } else if (activeTheme) {
        if (currentBand) backend->DownloadBand(currentBand);
        if (auto* dm = dynamic_cast<zCMusicTheme_DM*>(activeTheme))
            backend->Transition(dm->segment, plat::music::Embellishment::Groove, plat::music::Compose::Measure);
    }
}

// The level is stored in the configuration block, where GetMusicLevel reads it, and passed on at
// once. A level of 0.5 reaches the back end as -1667.
void zCMusicSys_DirectMusic::SetMusicLevel(float level) {
    config.SetFloat(0, level);
    backend->SetMasterVolume(VolumeToCentibels(level));
}

float zCMusicSys_DirectMusic::GetMusicLevel() { return config.GetFloat(0); }

void zCMusicSys_DirectMusic::Update(float elapsedMs) { backend->Update(elapsedMs); }

// Returns 1 for a line it has dealt with and 0 for every other line or when no music system
// exists.
int zCMusicSys_DirectMusic::EvalConsoleCommand(const zSTRING& lineIn, zSTRING& reply) {
    zCMusicSys_DirectMusic* self = g_instance;
    if (!self) return 0;
    const std::vector<zSTRING> words = zSplitConsoleWords(lineIn);
    // A missing word reads as empty, so short lines simply fail the comparisons below instead of
    // reaching past the end of the list.
    auto word = [&](size_t n) { return n < words.size() ? words[n] : zSTRING(); };
    const zSTRING name = word(2);
    const bool known = !name.empty() && self->parser->FindSymbolIndex(name) >= 0;
    if (word(0) == "PLAY" && word(1) == "THEME") {
        if (known) {
            self->StartTheme(name, 0, nullptr);
            reply = "now playing theme " + name;
        } else {
            reply = "theme identifier not found: " + name;
        }
        return 1;
    }
    if (word(0) == "PLAY" && word(1) == "JINGLE") {
        if (known) {
            self->PlayJingleByScript(name);
            reply = "now playing jingle " + name;
        } else {
            reply = "jingle identifier not found: " + name;
        }
        return 1;
    }
    if (word(0) == "STOP" && word(1) == "JINGLE") {
        if (known) {
            self->StopJingleByScript(name);
            reply = "stop playing jingle(s) " + name;
        } else {
            reply = "jingle identifier not found: " + name;
        }
        return 1;
    }
    if (word(0) == "TOGGLE" && word(1) == "MUSIC") {
        self->ToggleMusic();
        reply = "ok";
        return 1;
    }
    return 0;
}
