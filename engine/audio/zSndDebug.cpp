/*
 * Shows the playing sounds on screen and lets the console edit sound settings while the game runs.
 * An edit command copies the settings into a block kept here and opens an editor on that block;
 * the editor's change function then carries the values back to the sound system. For a sound
 * instance this means rewriting every variant of that name and retuning the voices that play it.
 * Editors, blocks and the registered world live in one shared state, which the sound system
 * empties when it shuts down.
 */
#include "engine/audio/zSndDebug.h"

#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <memory>
#include <set>

zCSndDebugCallback zCSndDebugCallback::s_instance;

namespace {

// The editors work on the scratch variant and the preferences block through pointers, so both must
// stay in place as long as an editor is open on them.
struct EditorState {
    std::unique_ptr<zCConsole> prefsEditor;
    std::unique_ptr<zCConsole> soundEditor;
    std::unique_ptr<zTSfxVariant> scratch;
    zCScriptBlock prefsBlock{zTSndSysConfig::kScriptSize};
    zCWorld* displayWorld = nullptr;  // the world the display is registered with
};

// Made on first use and never deleted, so it remains valid while other static objects are
// destroyed. zSndDebugRelease empties it.
EditorState& Editors() {
    static EditorState* const state = new EditorState();
    return *state;
}

// The preferences record as the script class lays it out, and back.
void ConfigToBlock(const zTSndSysConfig& c, zCScriptBlock& b) {
    // Byte offsets inside the script class: five fields of four bytes, then the string at 20.
    // BlockToConfig and the sound system's ReadScriptConfig use the same numbers, so a change of
    // the layout has to be made in all three.
    b.SetFloat(0, c.volume);
    b.SetInt(4, c.bitsPerSample);
    b.SetInt(8, c.sampleRate);
    b.SetInt(12, c.useStereo);
    b.SetInt(16, c.numChannels);
    b.SetString(20, c.providerName);
}

void BlockToConfig(const zCScriptBlock& b, zTSndSysConfig& c) {
    c.volume = b.GetFloat(0);
    c.bitsPerSample = b.GetInt(4);
    c.sampleRate = b.GetInt(8);
    c.useStereo = b.GetInt(12);
    c.numChannels = b.GetInt(16);
    c.providerName = b.GetString(20);
}

void PrefsChanged(const zSTRING&) {
    if (zCSndSys_MSS* sys = zCSndSys_MSS::GetActive()) BlockToConfig(Editors().prefsBlock, sys->GetConfigForEditing());
}

void SoundChanged(const zSTRING&) { zSndDebugApplyScratchVariant(); }

// The caller stores the result in its unique pointer, which closes the life of an earlier editor
// of the same kind.
std::unique_ptr<zCConsole> NewEditor(const zSTRING& title, zCScriptParser* parser) {
    auto console = std::make_unique<zCConsole>(0, 0, title);
    console->AttachParser(parser);
    console->AddCommandHandler(&EditorSaveHandler);
    return console;
}

}  // namespace

// ---- the display ------------------------------------------------------------------------

std::vector<zTSndDebugLine> zSndDebugComposeDisplay(zCSndSys_MSS& system) {
    std::vector<zTSndDebugLine> lines;
    std::set<const zTPlayingSound*> seen;
    int num3D = 0, numAmbient = 0;
    for (const zTPlayingSound* r : system.GetPlayingRecords()) {
        if (!r || !r->variant || !seen.insert(r).second) continue;
        // Sounds that are on the list but have no voice, being out of earshot or having lost it to
        // another sound, are not shown.
        if (r->sample2D < 0 && r->sample3D < 0) continue;
        const bool is3D = r->Is3D();
        // A 3D record stores its volume without the distance, so the distance is worked in here:
        // distance volume 0.5 and factor 0.7 show 44. An ambient record already holds the finished
        // value.
        const int volume =
            is3D ? static_cast<int>(r->GetDistanceVolume() * r->volumeFactor * 127.0f) : static_cast<int>(r->volume);
        // Lines are 300 units apart, so the first 24 sounds end at 6900, just above the totals at
        // 7000.
        const int y = 300 * static_cast<int>(lines.size());
        lines.push_back(
            {0, y, r->variant->GetFile() + " (" + (is3D ? "3D" : "AMBIENT") + "), vol: " + zSTRING(volume) + "\n"});
        if (is3D) ++num3D;
        else ++numAmbient;
    }
    lines.push_back({0, 7000, "num 3d: " + zSTRING(num3D) + "\n"});
    lines.push_back({0, 7300, "num ambient: " + zSTRING(numAmbient) + "\n"});
    lines.push_back({0, 7600, "mem: " + zSTRING(static_cast<int>(zCWaveCache::Instance().waveMemory)) + "\n"});
    return lines;
}

void zCSndDebugCallback::DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) {
    zCSndSys_MSS* sys = zCSndSys_MSS::GetActive();
    zCView* screen = zCView::screenView;
    if (!sys || !screen) return;
    for (const zTSndDebugLine& line : zSndDebugComposeDisplay(*sys)) screen->WriteText(line.x, line.y, line.text);
}

void zSndDebugSetDisplay(zCSndSys_MSS& system, bool on) {
    EditorState& e = Editors();
    // An earlier registration is taken back first, so switching on twice does not draw twice. The
    // world is remembered because the listener may be in another one, or gone, by the time of the
    // removal.
    if (e.displayWorld) {
        e.displayWorld->RemoveFrameCallback(&zCSndDebugCallback::s_instance);
        e.displayWorld = nullptr;
    }
    if (!on) return;
    zCVob* listener = system.GetListener();
    zCWorld* world = listener ? listener->GetHomeWorld() : nullptr;
    if (!world) return;
    world->AddFrameCallback(&zCSndDebugCallback::s_instance);
    e.displayWorld = world;
}

// ---- the editors -----------------------------------------------------------------------

zCConsole* zSndDebugGetPrefsEditor() { return Editors().prefsEditor.get(); }
zCConsole* zSndDebugGetSoundEditor() { return Editors().soundEditor.get(); }

zTSfxVariant& zSndDebugGetScratchVariant() {
    EditorState& e = Editors();
    if (!e.scratch) e.scratch = std::make_unique<zTSfxVariant>();
    return *e.scratch;
}

// The callback leaves the world before the rest goes. Each step copes with things that were never
// made, so the call is harmless when no tool was used.
void zSndDebugRelease() {
    EditorState& e = Editors();
    if (e.displayWorld) e.displayWorld->RemoveFrameCallback(&zCSndDebugCallback::s_instance);
    e.displayWorld = nullptr;
    e.prefsEditor.reset();
    e.soundEditor.reset();
    e.scratch.reset();
}

int zSndDebugEvalEditCommand(const zSTRING& lineIn, zSTRING& reply) {
    const std::vector<zSTRING> words = zSplitConsoleWords(lineIn);
    const auto word = [&](size_t n) { return n < words.size() ? words[n] : zSTRING(); };
    if (word(0) != "EDIT") return 0;
    zCSndSys_MSS* sys = zCSndSys_MSS::GetActive();
    EditorState& e = Editors();
    if (word(1) == "SOUNDSYSPREFS") {
        if (!sys) return 0;
        zCConsole::mainConsole.Close();
        e.prefsEditor = NewEditor("sound system preferences", sys->GetSfxParser());
        // The block must hold the current settings before the editor opens on it, otherwise the
        // editor would show, and on the first change write back, old values.
        ConfigToBlock(sys->GetConfigForEditing(), e.prefsBlock);
        e.prefsEditor->SetChangedFunc(&PrefsChanged);
        e.prefsEditor->OpenInstanceEditor("SNDSYSCONFIG", &e.prefsBlock);
        e.prefsEditor->Show();
        reply.clear();
        return 1;
    }
    if (word(1) == "SOUND") {
        const zSTRING name = word(2);
        if (name.empty() || !sys) return 0;
        zCConsole::mainConsole.Close();
        zCScriptParser* parser = sys->GetSfxParser();
        e.soundEditor = NewEditor("sound: " + name, parser);
        e.soundEditor->SetChangedFunc(&SoundChanged);
        zTSfxVariant& scratch = zSndDebugGetScratchVariant();
        // A name the script does not know is not read, and the record keeps what it held before.
        if (parser && parser->FindSymbolIndex(name) >= 0 && !parser->InitInstanceObject(name, &scratch.record))
            zERR_WARNING("C: sound editor: the instance " + name + " could not be read");
        // File names are compared and cached in upper case, so the scratch variant has to hold its
        // name that way as well.
        scratch.SetFile(scratch.GetFile().Upper());
        // This name is what zSndDebugApplyScratchVariant looks for in the variants; as long as it
        // is empty, nothing is applied.
        scratch.instanceName = name;
        e.soundEditor->OpenInstanceEditor(name, &scratch.record);
        e.soundEditor->Show();
        reply.clear();
        return 1;
    }
    return 0;
}

// ---- applying an edited instance -------------------------------------------------------

void zSndDebugApplyScratchVariant() {
    zCSndSys_MSS* sys = zCSndSys_MSS::GetActive();
    EditorState& e = Editors();
    if (!sys || !e.scratch || e.scratch->instanceName.empty()) return;
    const zTSfxVariant& scratch = *e.scratch;
    // Every variant of the instance that an effect holds: those of the
    // effects alive, and those of the playing sounds.
    std::set<zTSfxVariant*> variants;
    // A variant can be reached both through its effect and through a playing sound. Collecting
    // pointers in a set makes sure that it is changed once.
    for (zCObject* obj : zCSoundFX::GetStaticClassDef()->GetObjectList())
        if (auto* fx = dynamic_cast<zCSndFX_MSS*>(obj))
            for (zTSfxChannel* channel : fx->channels)
                for (zTSfxVariant* v : channel->variants)
                    if (v && v->instanceName == scratch.instanceName) variants.insert(v);
    for (zTPlayingSound* r : sys->GetPlayingRecords())
        if (r && r->variant && r->variant->instanceName == scratch.instanceName) variants.insert(r->variant);

    const zSTRING newFile = scratch.GetFile().Upper();
    for (zTSfxVariant* v : variants) {
        // Compared before SetFile below, since afterwards the variant's own name would always
        // equal the new one. An empty file name in the editor leaves the old file in use.
        const bool fileChanged = !newFile.empty() && newFile != v->GetFile();
        // The editor retunes the sound; the loop block and the effect
        // started with it stay those the variant was made with.
        if (!newFile.empty()) v->SetFile(newFile);
        v->record.SetFloat(zTSfxVariant::kPitchOffset, scratch.GetPitchOffset());
        v->record.SetFloat(zTSfxVariant::kPitchVariance, scratch.GetPitchVariance());
        v->record.SetInt(zTSfxVariant::kVolume, scratch.GetVolume());
        v->SetLoop(scratch.GetLoop());
        v->record.SetFloat(zTSfxVariant::kReverbLevel, scratch.GetReverbLevel());
        if (fileChanged) {
            // The new file's samples: the old wave is given back.
            zCWaveCache& cache = zCWaveCache::Instance();
            if (v->wave) cache.Release(v->wave);
            v->wave = cache.Acquire(v->GetFile());
        }
        // Several sounds may play the same variant at once, and each has its own voice to retune.
        // This runs after the wave was exchanged, because the voices are given the new buffer.
        for (zTPlayingSound* r : sys->GetPlayingRecords())
            if (r && r->variant == v) sys->ReapplyVariant(r, fileChanged);
    }
}

void zCSndSys_MSS::ReapplyVariant(zTPlayingSound* r, bool newWave) {
    if (!r || !r->variant) return;
    zTSfxVariant* v = r->variant;
    // Works out the volume and rate from the edited record, and RandomRate below starts from that
    // rate. The pitch variance is drawn anew, so an edit can change the pitch even when the offset
    // stayed the same.
    v->Prepare();
    if (!v->wave || !v->wave->HasData()) return;
    r->rate = RandomRate(v);
    const bool loop = v->GetLoop();
    r->flags = static_cast<uint8_t>(loop ? (r->flags | zTPlayingSound::kLoop) : (r->flags & ~zTPlayingSound::kLoop));
    const plat::sound::VoiceId voice = r->Sample();
    // Without a voice only the record is updated; there is nothing to retune.
    if (voice < 0) return;
    if (newWave) {
        // The voice starts over with the new file's samples.
        plat::sound::VoiceStop(voice);
        plat::sound::VoiceSetBuffer(voice, v->wave->buffer, v->GetLoopStart(), v->GetLoopEnd());
    }
    plat::sound::VoiceSetRate(voice, r->rate);
    plat::sound::VoiceSetLoop(voice, loop);
    // Ambient sounds take their volume from the distance; a 3D voice keeps
    // the distance and obstruction the per-frame update gives it.
    const int base = r->IsAmbient() ? static_cast<int>(r->GetDistanceVolume() * 127.0f) : v->effectiveVolume;
    // With a base volume of 100 and a factor of 0.7 the record holds 70. The clamp keeps the value
    // inside the byte's used range.
    r->volume = static_cast<uint8_t>(std::clamp(static_cast<int>(static_cast<float>(base) * r->volumeFactor), 0, 127));
    if (r->Is3D()) {
        // The same gain formula as in PlaySound3D, so an edited sound does not jump at the next
        // frame update.
        ApplyVoiceGain(
            voice, r->volume,
            r->GetDistanceVolume() * 127.0f / std::max(1, v->effectiveVolume) * (1.0f - 0.5f * r->obstruction));
    } else {
        plat::sound::VoiceSetPan(voice, 64.0f / 127.0f);
        ApplyVoiceGain(voice, r->volume, 1.0f);
    }
    // The voice was stopped for the new buffer. It is started again only if the sound was playing,
    // so one that had gone silent stays silent.
    if (newWave && r->IsPlaying()) plat::sound::VoicePlay(voice);
}
