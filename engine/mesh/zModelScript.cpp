// The model script (".MDS"): the text that defines a prototype. Loading tries
// the compiled script first and parses the text only when that fails; the
// parse writes a new compiled script statement by statement. Statements that
// cannot be carried out (a missing source, a name used twice, a bad frame
// range) are logged and leave a gap; the rest of the script still loads.
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModelScriptPrivate.h"
#include "engine/sky/zParticle.h"

#include <cmath>
#include <cstdlib>
#include <memory>

// Builds a prototype from its model script and, while reading the text, produces the compiled
// script in the same pass. LineSource feeds upper-case lines to Parser, which splits each
// statement into an argument record, writes that record as a chunk and passes it to a
// zTModelScriptState method that changes the prototype. The state's current animation links a
// statement to the event block after it, and its firstFrame and eventFps place those events.
// Meshes named by the script are queued in a list shared by the whole file and converted only
// after PrepareAnis has succeeded.
zCModelPrototype::AscAniLoader zCModelPrototype::s_ascAniLoader = nullptr;

// Turns a blend time into a rate per second: 0.25 gives 4. A time of 0 gives the largest float,
// which means blending at once, and avoids the division.
float zModelBlendSpeed(float seconds) { return seconds == 0 ? zMDL_MAX_FLOAT : 1.0f / seconds; }

namespace {

// The further meshes of the script being loaded while models are converted.
std::vector<zSTRING> s_meshesToConvert;

// Matches anywhere in the line and is case-sensitive, so keywords must be given in upper case.
// Because a short keyword also matches inside a longer one, the order of the tests in the parser
// matters.
bool Has(const zSTRING& line, const char* text) { return line.find(text) != std::string::npos; }

// The text between the first "(" and the first ")" after it.
zSTRING Arguments(const zSTRING& line) {
    // No "(" gives an empty text, and a missing ")" takes the rest of the line. From ANISYNC ("A"
    // "B") comes "A" "B" with the quotes still on.
    const size_t open = line.find('(');
    if (open == std::string::npos) return zSTRING();
    const size_t close = line.find(')', open + 1);
    return line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// Words count from 1. The carriage return is a separator because LineSource cuts lines at the line
// feed only.
zSTRING Word(const zSTRING& args, int n) { return args.GetWord(n, " \t\r", " \t\r"); }

// Text without quotes comes back unchanged, so script names may be written either way. With an
// opening quote only, all that follows it is kept.
zSTRING StripQuotes(const zSTRING& word) {
    const size_t first = word.find('"');
    if (first == std::string::npos) return word;
    zSTRING rest = word.substr(first + 1);
    const size_t second = rest.find('"');
    if (second != std::string::npos) rest.erase(second);
    return rest;
}

zSTRING Name(const zSTRING& args, int n) { return StripQuotes(Word(args, n)); }

// The n-th text between double quotes (1: between the first and second quote).
zSTRING Quoted(const zSTRING& args, int n) {
    // Walks pair by pair, so empty quotes count: in "A" "" "B" the third text is B. A pair that
    // does not exist gives the same empty result as an empty pair.
    size_t pos = 0;
    for (int k = 1;; ++k) {
        const size_t open = args.find('"', pos);
        if (open == std::string::npos) return zSTRING();
        const size_t close = args.find('"', open + 1);
        if (close == std::string::npos) return zSTRING();
        if (k == n) return args.substr(open + 1, close - open - 1);
        pos = close + 1;
    }
}

// When the tag is absent, value keeps what the caller put there, which is how defaults work.
// FPS:10 over a default of 25 gives 10; a tag with no number behind it gives 0.
void ReadScriptFloat(const zSTRING& args, const char* tag, float& value) {
    const size_t at = args.find(tag);
    if (at == std::string::npos) return;
    value = std::strtof(args.c_str() + at + std::strlen(tag), nullptr);
}

// A missing word or one without a leading number reads as 0 here and in ToFloat; neither reports
// an error.
int ToInt(const zSTRING& word) { return static_cast<int>(std::strtol(word.c_str(), nullptr, 10)); }
float ToFloat(const zSTRING& word) { return std::strtof(word.c_str(), nullptr); }

// The source name of a MESHANDTREE or REGISTERMESH line: the first quoted
// text cut before its first ".".
zSTRING SourceBaseName(const zSTRING& line) {
    zSTRING name = Quoted(line, 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Lines of the script text, upper case, without the line feed.
struct LineSource {
    // Held by reference, so the script text must outlive the reader.
    const zSTRING& text;
    size_t pos = 0;
    bool Next(zSTRING& line) {
        // A last line without a line feed is still returned, and a final line feed adds no empty
        // line. For "A\nB" the position goes 0, 2, 4 and the third call ends.
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        line = text.substr(pos, end - pos);
        pos = end + 1;
        // Makes keywords match in either case; names taken from the line become upper case as
        // well.
        line.MakeUpperCase();
        return true;
    }
};

}  // namespace

// ---- statements ---------------------------------------------------------------------

zCModelAni* zTModelScriptState::AddOrDrop(zCModelAni* ani) {
    // When the prototype refuses the animation, the reference held here is given up and current is
    // cleared, so the caller must not touch ani again. On success current becomes the target of
    // the next event block.
    if (!proto->AddAni(ani)) {
        ani->Release();
        current = nullptr;
        return nullptr;
    }
    current = ani;
    return ani;
}

void zTModelScriptState::StartAniList() {
    // Each animation list starts again at 25 frames per second, whatever ANIMAXFPS set in an
    // earlier one.
    maxFps = 25.0f;
    current = nullptr;
    firstFrame = 0;
    eventFps = 0;
    meshLoadedForBoxes = false;
}

void zTModelScriptState::EndAniList() {
    // Releases only the meshes that Ani loaded for the box calculation; the flag keeps a mesh
    // loaded by MeshAndTree in place.
    if (meshLoadedForBoxes) proto->ReleaseMeshes();
    meshLoadedForBoxes = false;
    current = nullptr;
}

void zTModelScriptState::MeshAndTree(const zSTRING& source, bool dontUse) {
    dontUseMesh = dontUse;
    if (!zCModelPrototype::IsSafeName(source + ".ASC")) {
        zERR_FAULT(zSTRING("D: MDL: refused source name: ") + source + Where());
        return;
    }
    // Kept even if nothing can be loaded below, since Ani derives the mesh name for the box
    // calculation from it.
    proto->meshAndTreeSource = source + ".ASC";
    // The hierarchy file is named after the prototype and the mesh file after the source:
    // prototype A with source B looks for A.MDH and B.MDM.
    if (proto->LoadMDH(proto->modelProtoName + ".MDH")) {
        if (!dontUse) proto->LoadMDM(source + ".MDM");
        return;
    }
    // No hierarchy file: the tree and the default mesh come from the source
    // and are written to their compiled files.
    if (zCModelPrototype::s_ascTreeLoader) {
        zCModelPrototype::s_ascTreeLoader(proto, dontUse);  // a failure is logged there
        return;
    }
    zERR_FAULT(zSTRING("D: MDL: no hierarchy file and no ASC reader for the node tree: ") + proto->meshAndTreeSource +
               Where());
}

void zTModelScriptState::RegisterMesh(const zSTRING& name) {
    // Registering matters only while models are converted; otherwise neither list is touched. The
    // state's list is per model, the shared one lasts until ConvertRegisteredMeshes takes it.
    if (!zCModelPrototype::s_convertingModels) return;
    registeredMeshes.push_back(name);
    s_meshesToConvert.push_back(name);
}

// Applying a mesh library to a model writes its mesh file when that is
// missing or out of date.
static void ConvertRegisteredMeshes(zCModelPrototype* proto) {
    std::vector<zSTRING> names;
    // The swap empties the shared queue before any converter runs, and also when conversion turns
    // out to be off, so no name stays behind for the next script.
    names.swap(s_meshesToConvert);
    if (!zCModelPrototype::s_convertingModels || !zCModelPrototype::s_meshConverter) return;
    for (const zSTRING& name : names) zCModelPrototype::s_meshConverter(proto, name);
}

void zTModelScriptState::Ani(const zTMdsAniArgs& a, const zSTRING& manLine, const zSTRING& saveLine) {
    // Cleared first, so that each early return below leaves no animation for the following events
    // to be attached to by mistake.
    current = nullptr;
    if (!zCModelPrototype::IsSafeName(a.name + ".MAN") || !zCModelPrototype::IsSafeName(a.asc)) {
        zERR_FAULT(zSTRING("D: MDL: refused animation or source name: ") + a.name + " " + a.asc + Where());
        return;
    }
    // A last frame of -1 is exempt from the order check: 10 to 5 is refused, 10 to -1 is accepted.
    if (a.lastFrame < a.firstFrame && a.lastFrame != -1) {
        zERR_FAULT(zSTRING("D: MDL: lastFrame is less than firstFrame (") + a.name + ")" + Where());
        return;
    }
    auto* ani = new zCModelAni;
    bool fromSource = false;
    // The ready-made file is tried first. If it does not load, the half-used object is released
    // and the source loader, when one is installed, supplies a new one; fromSource records which
    // way it went.
    if (!ani->LoadMAN(a.name + ".MAN", proto, manLine)) {
        ani->Release();
        ani = nullptr;
        if (zCModelPrototype::s_ascAniLoader)
            ani = zCModelPrototype::s_ascAniLoader(proto, scriptDir + a.asc, a.name, a.firstFrame, a.lastFrame, a.fps);
        if (!ani) {
            zERR_FAULT(zSTRING("D: MDL: animation not built, its source is not available: ") + a.name + " (" + a.asc +
                       ")" + Where());
            return;
        }
        fromSource = true;
    }
    ani->aniType = zMDL_ANI_TYPE_NORMAL;
    ani->aniName = a.name;
    // On refusal the animation is already released, so the fields below may be written only after
    // this check.
    if (!AddOrDrop(ani)) return;
    ani->layer = a.layer;
    ani->nextAniName = a.next;
    ani->blendInSpeed = zModelBlendSpeed(a.blendIn);
    // Blending out uses the negative rate: 0.5 seconds gives 2 for blending in and -2 for blending
    // out.
    ani->blendOutSpeed = -zModelBlendSpeed(a.blendOut);
    ani->SetFlagsFromString(a.flags);
    ani->aniDir = !a.dir.empty() && a.dir[0] == 'R' ? 1 : 0;
    ani->collisionVolumeScale = a.cvs;
    ani->ascName = a.asc;
    firstFrame = a.firstFrame;
    // Event frames scale with the rate before any speed change, whichever
    // way the animation was loaded.
    eventFps = ani->fps;
    // Both branches must leave the same eventFps. With a source rate of 25, a rate of 10 and a
    // speed of 50, a fresh build plays at 50 / 25 * 10 = 20 while events stay at 10; a loaded file
    // already has 20, and 20 * 25 / 50 gives 10 again. The zero tests mean "no speed given" and
    // guard the divisions.
    if (fromSource && a.speed != 0 && ani->fpsSource != 0) ani->fps = a.speed / ani->fpsSource * ani->fps;
    else if (!fromSource && a.speed != 0 && ani->fpsSource != 0) eventFps = ani->fps * ani->fpsSource / a.speed;
    ani->CalcStaticRootFlag();
    ani->CalcClosedRootFlag();
    if (fromSource) {
        // The box calculation follows, and under DONT_USE_MESH the mesh was not loaded. It is
        // fetched once per animation list and released in EndAniList.
        if (dontUseMesh && !meshLoadedForBoxes) {
            zSTRING mesh = proto->meshAndTreeSource;
            const size_t dot = mesh.find('.');
            if (dot != std::string::npos) mesh.erase(dot);
            proto->LoadMDM(mesh + ".MDM");
            meshLoadedForBoxes = true;
        }
        // Runs before SaveMAN, so that what it changes in the animation is in place when the file
        // is written.
        if (zCModelPrototype::s_aniBoxCalc) zCModelPrototype::s_aniBoxCalc(proto, ani);
        ani->SaveMAN(proto, saveLine);
    }
}

void zTModelScriptState::Alias(const zTMdsLinkArgs& a) {
    auto* ani = new zCModelAni;
    ani->aniType = zMDL_ANI_TYPE_ALIAS;
    ani->aniName = a.name;
    ani->layer = a.layer;
    ani->nextAniName = a.next;
    ani->blendInSpeed = zModelBlendSpeed(a.blendIn);
    ani->blendOutSpeed = -zModelBlendSpeed(a.blendOut);
    ani->SetFlagsFromString(a.flags);
    // Only the target's name is stored; this method does not look the animation up, so it does not
    // matter here whether the target has been read yet.
    ani->aliasName = a.target;
    ani->aniDir = !a.dir.empty() && a.dir[0] == 'R' ? 1 : 0;
    AddOrDrop(ani);
}

void zTModelScriptState::Blend(const zTMdsLinkArgs& a) {
    auto* ani = new zCModelAni;
    ani->aniType = zMDL_ANI_TYPE_BLEND;
    ani->aniName = a.name;
    ani->blendInSpeed = zModelBlendSpeed(a.blendIn);
    ani->blendOutSpeed = -zModelBlendSpeed(a.blendOut);
    ani->nextAniName = a.next;
    AddOrDrop(ani);
    // Stops events from being counted from the start frame of an earlier ANI statement. The other
    // statements without a frame range reset it for the same reason.
    firstFrame = 0;
}

void zTModelScriptState::Sync(const zTMdsLinkArgs& a) {
    auto* ani = new zCModelAni;
    ani->aniType = zMDL_ANI_TYPE_SYNC;
    ani->aniName = a.name;
    ani->nextAniName = a.next;
    AddOrDrop(ani);
    firstFrame = 0;
}

void zTModelScriptState::Comb(const zTMdsLinkArgs& a) {
    auto* ani = new zCModelAni;
    ani->aniType = zMDL_ANI_TYPE_COMB;
    ani->aniName = a.name;
    ani->layer = a.layer;
    ani->nextAniName = a.next;
    ani->blendInSpeed = zModelBlendSpeed(a.blendIn);
    ani->blendOutSpeed = -zModelBlendSpeed(a.blendOut);
    ani->SetFlagsFromString(a.flags);
    // The count becomes the end of the name: target T_LOOK with count 9 gives T_LOOK9.
    ani->aliasName = a.target + zSTRING(a.count);
    AddOrDrop(ani);
    firstFrame = 0;
}

void zTModelScriptState::Disable(const zSTRING& name) {
    auto* ani = new zCModelAni;
    ani->aniType = zMDL_ANI_TYPE_DISABLED;
    ani->aniName = name;
    AddOrDrop(ani);
    firstFrame = 0;
}

void zTModelScriptState::Batch(const zSTRING& name, const std::vector<zSTRING>& names) {
    current = nullptr;
    if (names.empty()) {
        zERR_FAULT(zSTRING("D: zModel(zCModelPrototype::ReadAniEnum): aniBatch without anis ! (") + name + ")" +
                   Where());
        return;
    }
    // The limit also protects the fixed texts array of the single record filled below.
    if (names.size() > static_cast<size_t>(zMDL_MAX_BATCH)) {
        zERR_FAULT(zSTRING("D: zModel(zCModelPrototype::ReadAniEnum): more than 4 anis in aniBatch ! (") + name + ")" +
                   Where());
        return;
    }
    auto* ani = new zCModelAni;
    ani->aniType = zMDL_ANI_TYPE_BATCH;
    ani->aniName = name;
    // A batch keeps its members in one event record: frame holds how many there are and texts
    // their names. Three names give frame 3 and texts 0 to 2. The array is handed to the animation
    // and not used here again.
    auto* record = new zTAniEvent[1];
    record[0].frame = static_cast<int>(names.size());
    for (size_t k = 0; k < names.size(); ++k) record[0].texts[k] = names[k];
    ani->SetEvents(record, 1);
    AddOrDrop(ani);
    firstFrame = 0;
}

void zTModelScriptState::ModelTag(const zSTRING texts[5]) {
    auto* event = new zTAniEvent;
    event->kind = zMDL_EVENT_TAG;
    event->tag = texts[0];
    for (int k = 0; k < 4; ++k) event->texts[k] = texts[k + 1];
    // Tags belong to the prototype, not to an animation, so current is left as it is and an event
    // block after the tag still goes to the animation before it.
    proto->modelEvents.push_back(event);
    firstFrame = 0;
}

float zTModelScriptState::EventFrameScale() const {
    // Converts source frames to the animation's own frames: an eventFps of 10 over a source rate
    // of 25 gives 0.4, so source frame 20 lands on 8. Without an animation or a source rate frames
    // stay unscaled.
    return current && current->fpsSource != 0 ? eventFps / current->fpsSource : 1.0f;
}

void zTModelScriptState::FillEvent(zTAniEvent& record, const zTMdsEventArgs& e, float frameScale) const {
    const int numFrames = current ? current->numFrames : 0;
    // For these four event kinds a frame of -1 stands for the end of the animation; for the others
    // a frame below 1 means frame 0.
    bool lastMeansEnd = false;
    switch (e.chunk) {
    case zMSB_EVENT_SWAPMESH:
    case zMSB_EVENT_PFX:
    case zMSB_EVENT_PFXGRND:
    case zMSB_EVENT_PFXSTOP: lastMeansEnd = true; break;
    case 0: return;
    default: break;
    }
    int frame = 0;
    if (lastMeansEnd) {
        const int64_t f = e.frame == -1 ? numFrames - 1 : int64_t{e.frame} - firstFrame;
        frame = zMdlFrameToInt(static_cast<float>(f) * frameScale);
    } else if (e.frame >= 1) {
        // The start frame is taken off before scaling: frame 30 in a range from 10 at scale 0.4
        // gives 20 * 0.4 = 8. The subtraction is done in 64 bits so that extreme script values
        // cannot overflow.
        frame = zMdlFrameToInt(static_cast<float>(int64_t{e.frame} - firstFrame) * frameScale);
    }
    // The minimum is taken first and the maximum last, so an animation with no frames yields 0 and
    // not -1. Other animation types are not clamped.
    if (current && current->aniType == zMDL_ANI_TYPE_NORMAL) frame = std::max(0, std::min(frame, numFrames - 1));
    record.frame = frame;

    switch (e.chunk) {
    case zMSB_EVENT_SFX:
    case zMSB_EVENT_SFXGRND: {
        const bool ground = e.chunk == zMSB_EVENT_SFXGRND;
        record.kind = ground ? zMDL_EVENT_SOUND_GRND : zMDL_EVENT_SOUND;
        record.tag = e.name1;
        record.values[0] = e.values[0];
        record.values[1] = e.values[1];
        // Without a sound system the record still gets its kind, name and values; only its sound
        // list stays empty.
        if (!g_soundSystem) break;
        if (!ground) {
            record.sounds.push_back(g_soundSystem->CreateSoundFromScript(e.name1));
        } else {
            // The log's filter level is changed only for the seven lookups and must be put back,
            // or it would stay in force for everything logged later.
            const int8_t level = zerr.GetFilterLevel();
            zerr.SetFilterLevel(-1);
            // One entry per material group, so the position in sounds is the group number. An
            // empty name still adds null entries to keep that numbering.
            for (int g = 0; g < 7; ++g)
                record.sounds.push_back(e.name1.empty() ? nullptr
                                                        : g_soundSystem->CreateSoundFromScript(
                                                              e.name1 + "_" + zCMaterial::GetMatGroupName(g)));
            zerr.SetFilterLevel(level);
        }
        break;
    }
    case zMSB_EVENT_TAG:
        record.kind = zMDL_EVENT_TAG;
        record.tag = e.texts[0];
        for (int k = 0; k < 4; ++k) record.texts[k] = e.texts[k + 1];
        break;
    case zMSB_EVENT_PFX:
        record.kind = zMDL_EVENT_PFX;
        record.values[0] = e.values[0];
        // The script's name is stored beside the definition found now, so the record keeps it
        // whatever the lookup returns.
        record.tag = e.name1;  // the effect's name, kept for the emitter lookup
        record.emitters.push_back(zCParticleFX::FindEmitterDef(e.name1));
        record.texts[0] = e.name2;
        record.values[1] = e.values[1];
        break;
    case zMSB_EVENT_PFXSTOP:
        record.kind = zMDL_EVENT_PFX_STOP;
        record.values[0] = e.values[0];
        break;
    case zMSB_EVENT_PFXGRND: record.kind = zMDL_EVENT_PFX_GRND; break;
    case zMSB_EVENT_SETMESH:
        record.kind = zMDL_EVENT_SETMESH;
        record.texts[0] = e.name1;
        break;
    case zMSB_EVENT_SWAPMESH:
        record.kind = zMDL_EVENT_SWAPMESH;
        record.texts[0] = e.name1;
        record.texts[1] = e.name2;
        break;
    case zMSB_EVENT_MMSTARTANI:
        record.kind = zMDL_EVENT_MM_STARTANI;
        record.texts[0] = e.name1;
        record.texts[1] = e.name2;
        record.values[0] = e.values[0];
        record.values[1] = e.values[1];
        break;
    case zMSB_EVENT_CAMTREMOR:
        record.kind = zMDL_EVENT_CAM_TREMOR;
        for (int k = 0; k < 4; ++k) record.values[k] = e.values[k];
        break;
    default: break;
    }
}

void zTModelScriptState::WriteEventChunk(const zTMdsEventArgs& e) {
    // Without a writer nothing is compiled, and a line whose event was not recognised leaves no
    // chunk.
    if (!writer || e.chunk == 0) return;
    zCChunkWriter& w = *writer;
    w.StartChunk(e.chunk);
    // The frame is written as it stands in the script, before offset, scaling and clamping.
    // FillEvent has to be applied to it again when it is read back.
    w.I32(e.frame);
    // The order and type of the fields are the file format, so a change here needs the same change
    // in the reader. It differs by kind: a PFX event starts with a number, a sound event with its
    // name.
    switch (e.chunk) {
    case zMSB_EVENT_SFX:
    case zMSB_EVENT_SFXGRND: w.Line(e.name1), w.F32(e.values[0]), w.F32(e.values[1]); break;
    case zMSB_EVENT_TAG:
        for (const zSTRING& t : e.texts) w.Line(t);
        break;
    case zMSB_EVENT_PFX: w.F32(e.values[0]), w.Line(e.name1), w.Line(e.name2), w.F32(e.values[1]); break;
    case zMSB_EVENT_PFXSTOP: w.F32(e.values[0]); break;
    case zMSB_EVENT_SETMESH: w.Line(e.name1); break;
    case zMSB_EVENT_SWAPMESH: w.Line(e.name1), w.Line(e.name2); break;
    case zMSB_EVENT_MMSTARTANI: w.Line(e.name1), w.Line(e.name2), w.F32(e.values[0]), w.F32(e.values[1]); break;
    case zMSB_EVENT_CAMTREMOR:
        for (const float v : e.values) w.F32(v);
        break;
    default: break;
    }
}

// ---- the text parser --------------------------------------------------------------------

namespace {

zTMdsEventArgs ParseEventLine(const zSTRING& line) {
    const zSTRING args = Arguments(line);
    zTMdsEventArgs e;
    e.frame = ToInt(Word(args, 1));
    // The short keyword is contained in the long one, so ground is decided by testing the long one
    // separately. For the same reason the PFXSTOP and PFXGRND tests below stand before the plain
    // PFX test.
    if (Has(line, "*EVENTSFXGRND") || Has(line, "*EVENTSFX")) {
        const bool ground = Has(line, "*EVENTSFXGRND");
        e.chunk = ground ? zMSB_EVENT_SFXGRND : zMSB_EVENT_SFX;
        e.name1 = Name(args, 2);
        float range = ground ? 1000.0f : 2500.0f;
        ReadScriptFloat(args, "R:", range);
        // The default of 1000 or 2500 holds unless R: is given, and the result is capped: R:5000
        // is stored as 3500.
        e.values[0] = std::min(range, 3500.0f);
        e.values[1] = Has(args, "EMPTY_") ? 0.0f : 1.0f;
    } else if (Has(line, "*EVENTSWAPMESH")) {
        e.chunk = zMSB_EVENT_SWAPMESH;
        e.name1 = Name(args, 2);
        e.name2 = Name(args, 3);
    } else if (Has(line, "*EVENTTAG")) {
        e.chunk = zMSB_EVENT_TAG;
        for (int k = 0; k < 5; ++k) e.texts[k] = Quoted(args, k + 1);
    } else if (Has(line, "*EVENTPFXSTOP")) {
        e.chunk = zMSB_EVENT_PFXSTOP;
        e.values[0] = ToFloat(Word(args, 2));
    } else if (Has(line, "*EVENTPFXGRND")) {
        e.chunk = zMSB_EVENT_PFXGRND;
    } else if (Has(line, "*EVENTPFX")) {
        e.chunk = zMSB_EVENT_PFX;
        e.values[0] = ToFloat(Word(args, 2));
        // Here the names are counted by quotes and the number by words: 5 1 "FIRE" "HAND" ATTACH
        // gives value 1, names FIRE and HAND, and 1 for the attach value.
        e.name1 = Quoted(args, 1);
        e.name2 = Quoted(args, 2);
        e.values[1] = Has(args, "ATTACH") ? 1.0f : 0.0f;
    } else if (Has(line, "*EVENTSETMESH")) {
        e.chunk = zMSB_EVENT_SETMESH;
        e.name1 = Name(args, 2);
    } else if (Has(line, "*EVENTMMSTARTANI")) {
        e.chunk = zMSB_EVENT_MMSTARTANI;
        e.name1 = Name(args, 2);
        e.name2 = Name(args, 3);
        // The second name is optional. If it is left out, the third word may be a tag such as
        // I:0.5, recognised by the colon in second place, and must not be taken for a name.
        if (e.name2.size() >= 2 && e.name2[1] == ':') e.name2.clear();
        e.values[0] = 1.0f;
        e.values[1] = -2.0f;
        ReadScriptFloat(args, "I:", e.values[0]);
        ReadScriptFloat(args, "H:", e.values[1]);
    } else if (Has(line, "*EVENTCAMTREMOR")) {
        e.chunk = zMSB_EVENT_CAMTREMOR;
        const float first = ToFloat(Word(args, 2));
        // The first number is stored squared, 10 as 100; the remaining three, from words 3 to 5,
        // are stored as written.
        e.values[0] = first * first;
        for (int k = 1; k < 4; ++k) e.values[k] = ToFloat(Word(args, k + 2));
    }
    return e;
}

// All methods read from the same line source, so each one goes on where its caller stopped and
// consumes the closing brace of its own block before returning.
struct Parser {
    zTModelScriptState& st;
    LineSource& src;
    zCChunkWriter& w;

    bool NextContentLine(zSTRING& line) {
        // A line with "//" anywhere in it is dropped whole, including statements in front of the
        // mark.
        while (src.Next(line))
            if (!Has(line, "//")) return true;
        return false;
    }

    void EventBlock(bool keep) {
        std::vector<zSTRING> kept;
        zSTRING line;
        while (NextContentLine(line)) {
            if (Has(line, "*EVENT")) kept.push_back(line);
            else if (Has(line, "}")) break;
        }
        // Only now may the method leave: the block had to be read to its closing brace, or that
        // brace would end the animation list in AniEnum.
        if (!keep) return;
        zCModelAni* ani = st.current;
        if (ani->aniType == zMDL_ANI_TYPE_ALIAS) {
            zERR_FAULT(zSTRING("D: MDL: aniAlias are not allowed to have *aniEvents: ") + ani->aniName + st.Where());
            return;
        }
        if (kept.empty()) return;
        // Surplus lines are cut before the count is written and the array is allocated, so chunk,
        // records and animation agree on the number.
        if (kept.size() > static_cast<size_t>(zMDL_MAX_EVENT_LINES)) {
            zERR_FAULT(zSTRING("D: MDL: more than 16 events, the first 16 are kept: ") + ani->aniName + st.Where());
            kept.resize(zMDL_MAX_EVENT_LINES);
        }
        w.StartChunk(zMSB_EVENTS);
        w.U32(static_cast<uint32_t>(kept.size()));
        auto* records = new zTAniEvent[kept.size()];
        const float scale = st.EventFrameScale();
        for (size_t k = 0; k < kept.size(); ++k) {
            // Each line goes two ways from the same arguments: scaled into the record for this
            // run, and unscaled into the compiled script.
            const zTMdsEventArgs e = ParseEventLine(kept[k]);
            st.FillEvent(records[k], e, scale);
            st.WriteEventChunk(e);
        }
        ani->SetEvents(records, static_cast<int>(kept.size()));
        w.StartChunk(zMSB_EVENTS_END);
    }

    void AniEnum() {
        st.StartAniList();
        w.StartChunk(zMSB_ANIENUM);
        bool failedAni = false;  // the last statement made no animation
        zSTRING line;
        while (NextContentLine(line)) {
            const zSTRING args = Arguments(line);
            // The flag is reset for each line, so the earlier value is saved for the two cases
            // that still need it: a tag line and the opening brace of an event block.
            const bool wasFailed = failedAni;
            failedAni = false;
            if (Has(line, "ANIMAXFPS")) {
                // Applies to the ANI lines that follow; those already read keep the rate they were
                // given.
                st.maxFps = ToFloat(Word(args, 1));
                w.StartChunk(zMSB_ANIMAXFPS);
                w.F32(st.maxFps);
            } else if (Has(line, "ANI ") || Has(line, "ANI(") || Has(line, "ANI\t")) {
                // The test wants a blank, tab or bracket after ANI, so that ANIALIAS, ANIBLEND and
                // the like fall through to their own branches.
                zTMdsAniArgs a;
                a.name = Name(args, 1);
                a.layer = ToInt(Word(args, 2));
                a.next = Name(args, 3);
                a.blendIn = ToFloat(Word(args, 4));
                a.blendOut = ToFloat(Word(args, 5));
                a.flags = Word(args, 6);
                a.asc = Name(args, 7);
                a.dir = Word(args, 8);
                a.firstFrame = ToInt(Word(args, 9));
                a.lastFrame = ToInt(Word(args, 10));
                // The list's rate is the default and FPS: in the line replaces it. Speed and CVS
                // likewise keep the record's own defaults when their tags are missing.
                a.fps = st.maxFps;
                ReadScriptFloat(args, "FPS:", a.fps);
                ReadScriptFloat(args, "SPD:", a.speed);
                ReadScriptFloat(args, "CVS:", a.cvs);
                a.cvs = std::max(0.0f, std::min(a.cvs, 10.0f));
                // Ani makes the same check, but it has to be made before the chunk is started so
                // that a bad range is not put into the compiled script.
                if (a.lastFrame < a.firstFrame && a.lastFrame != -1) {
                    zERR_FAULT(zSTRING("D: MDL: lastFrame is less than firstFrame (") + a.name + ")" + st.Where());
                    st.current = nullptr;
                    // Makes the parser swallow the event block of the refused statement. Otherwise
                    // its closing brace would be taken for the end of the animation list, and the
                    // animations after it would be lost.
                    failedAni = true;
                    continue;
                }
                // The chunk is written before the statement is carried out, so an animation that
                // cannot be built now is still in the compiled script.
                w.StartChunk(zMSB_ANI);
                w.Line(a.name), w.I32(a.layer), w.Line(a.next), w.F32(a.blendIn), w.F32(a.blendOut);
                w.Line(a.flags), w.Line(a.asc), w.Line(a.dir), w.I32(a.firstFrame), w.I32(a.lastFrame);
                w.F32(a.fps), w.F32(a.speed), w.F32(a.cvs);
                st.Ani(a, line, line);
                failedAni = st.current == nullptr;
            } else if (Has(line, "ANIALIAS")) {
                zTMdsLinkArgs a;
                a.name = Name(args, 1), a.layer = ToInt(Word(args, 2)), a.next = Name(args, 3);
                a.blendIn = ToFloat(Word(args, 4)), a.blendOut = ToFloat(Word(args, 5));
                a.flags = Word(args, 6), a.target = Name(args, 7), a.dir = Word(args, 8);
                w.StartChunk(zMSB_ANIALIAS);
                w.Line(a.name), w.I32(a.layer), w.Line(a.next), w.F32(a.blendIn), w.F32(a.blendOut);
                w.Line(a.flags), w.Line(a.target), w.Line(a.dir);
                st.Alias(a);
                failedAni = st.current == nullptr;
            } else if (Has(line, "ANIBLEND")) {
                zTMdsLinkArgs a;
                a.name = Name(args, 1), a.next = Name(args, 2);
                a.blendIn = ToFloat(Word(args, 3)), a.blendOut = ToFloat(Word(args, 4));
                w.StartChunk(zMSB_ANIBLEND);
                w.Line(a.name), w.Line(a.next), w.F32(a.blendIn), w.F32(a.blendOut);
                st.Blend(a);
                failedAni = st.current == nullptr;
            } else if (Has(line, "ANISYNC")) {
                zTMdsLinkArgs a;
                a.name = Name(args, 1), a.next = Name(args, 2);
                w.StartChunk(zMSB_ANISYNC);
                w.Line(a.name), w.Line(a.next);
                st.Sync(a);
                failedAni = st.current == nullptr;
            } else if (Has(line, "ANIBATCH")) {
                const zSTRING name = Name(args, 1);
                std::vector<zSTRING> names;
                zSTRING inner;
                // The members are read up to the closing brace before anything is checked. A
                // refused batch therefore leaves no open block behind, and failedAni can stay
                // false.
                while (NextContentLine(inner)) {
                    if (Has(inner, "*ANIBATCH")) names.push_back(Name(Arguments(inner), 1));
                    else if (Has(inner, "}")) break;
                }
                st.Batch(name, names);
                // Unlike the other statements a batch is written after it was carried out, and
                // only if it was accepted.
                if (st.current) {
                    w.StartChunk(zMSB_ANIBATCH);
                    w.Line(name);
                    w.U32(static_cast<uint32_t>(names.size()));
                    for (const zSTRING& n : names) w.Line(n);
                }
            } else if (Has(line, "ANICOMB")) {
                zTMdsLinkArgs a;
                a.name = Name(args, 1), a.layer = ToInt(Word(args, 2)), a.next = Name(args, 3);
                a.blendIn = ToFloat(Word(args, 4)), a.blendOut = ToFloat(Word(args, 5));
                a.flags = Word(args, 6), a.target = Name(args, 7), a.count = ToInt(Word(args, 8));
                w.StartChunk(zMSB_ANICOMB);
                w.Line(a.name), w.I32(a.layer), w.Line(a.next), w.F32(a.blendIn), w.F32(a.blendOut);
                w.Line(a.flags), w.Line(a.target), w.I32(a.count);
                st.Comb(a);
                failedAni = st.current == nullptr;
            } else if (Has(line, "ANIDISABLE")) {
                const zSTRING name = Name(args, 1);
                w.StartChunk(zMSB_ANIDISABLE);
                w.Line(name);
                st.Disable(name);
                failedAni = st.current == nullptr;
            } else if (Has(line, "MODELTAG")) {
                zSTRING texts[5];
                for (int k = 0; k < 5; ++k) texts[k] = Quoted(args, k + 1);
                w.StartChunk(zMSB_MODELTAG);
                for (const zSTRING& t : texts) w.Line(t);
                st.ModelTag(texts);
                // A tag makes no animation and so passes the earlier result on, keeping a refused
                // statement's event block marked for dropping.
                failedAni = wasFailed;
            } else if (Has(line, "{") && (st.current || wasFailed)) {
                // The events of a statement that made no animation are read and dropped.
                EventBlock(st.current != nullptr);
            } else if (Has(line, "}")) {
                // Nested blocks consume their own braces, so this one closes the list. The list's
                // own opening brace matches no branch above, as there is neither an animation nor
                // a failure yet.
                break;
            }
        }
        w.StartChunk(zMSB_ANIENUM_END);
        st.EndAniList();
    }

    void Model() {
        // These two belong to a single model block, so a second block in the same text does not
        // inherit them.
        st.registeredMeshes.clear();
        st.dontUseMesh = false;
        w.StartChunk(zMSB_MODEL);
        zSTRING line;
        while (NextContentLine(line)) {
            if (Has(line, "ANIENUM")) {
                AniEnum();
            } else if (Has(line, "MESHANDTREE")) {
                const zSTRING source = SourceBaseName(line);
                const bool dontUse = Has(line, "DONT_USE_MESH");
                w.StartChunk(zMSB_MESHANDTREE);
                w.U32(dontUse ? 1 : 0);
                w.Line(source);
                st.MeshAndTree(source, dontUse);
            } else if (Has(line, "REGISTERMESH")) {
                // Whatever extension the script gives is replaced: "BODY.3DS" is registered as
                // BODY.ASC.
                const zSTRING name = SourceBaseName(line) + ".ASC";
                w.StartChunk(zMSB_REGISTERMESH);
                w.Line(name);
                st.RegisterMesh(name);
            } else if (Has(line, "}") && !Has(line, "{")) {
                // A line holding both braces does not end the model, since it closes what it
                // opened.
                break;
            }
        }
        w.StartChunk(zMSB_MODEL_END);
    }
};

zSTRING DirText(int index) { return zoptions ? zoptions->GetDirectoryText(index) : zSTRING(); }

// The line of the outermost block that the text never closes (0: every
// block is closed). Braces count outside quotes, on the lines the parser
// reads (a line with "//" is a comment).
int UnclosedBlockLine(const zSTRING& text, int& lastLine) {
    LineSource src{text};
    zSTRING line;
    int depth = 0, lineNo = 0, openedAt = 0;
    while (src.Next(line)) {
        ++lineNo;
        if (Has(line, "//")) continue;
        // Quotes are tracked per line, so a missing quote cannot hide the braces of the lines
        // after it. A closing brace with no open block is ignored.
        bool quoted = false;
        for (const char c : line) {
            if (c == '"') quoted = !quoted;
            else if (!quoted && c == '{' && depth++ == 0) openedAt = lineNo;
            else if (!quoted && c == '}' && depth > 0) --depth;
        }
    }
    // Set whether or not a block is open, and comment lines count too, so the number fits the text
    // as an editor shows it.
    lastLine = lineNo;
    return depth > 0 ? openedAt : 0;
}

}  // namespace

bool zCModelPrototype::ParseModelScriptText(const zSTRING& text, std::vector<uint8_t>& msbOut,
                                            const zSTRING& scriptPath) {
    // Emptied before the check below, so a refused script leaves no bytes of an earlier call in
    // the output.
    msbOut.clear();
    const zSTRING shownName = scriptPath.empty() ? modelProtoName + ".MDS" : scriptPath;
    // A script cut short is refused before any statement runs: nothing of it
    // is loaded or compiled.
    int lastLine = 0;
    if (const int openedAt = UnclosedBlockLine(text, lastLine)) {
        zERR_FAULT(zSTRING("D: MDL: model script damaged, it ends inside the block opened at line ") +
                   zSTRING(openedAt) + ": " + shownName + ", line " + zSTRING(lastLine));
        return false;
    }
    zCChunkWriter w(msbOut);
    zTModelScriptState st(this);
    // The state writes event chunks through the same writer as the parser, which keeps them in
    // order behind their animation.
    st.writer = &w;
    st.scriptName = shownName;
    // The directory keeps its final backslash because Ani puts the source name straight behind it:
    // A\B.MDS gives A\. A path without one gives an empty directory.
    const size_t slash = scriptPath.find_last_of('\\');
    st.scriptDir = slash == std::string::npos ? zSTRING() : zSTRING(scriptPath.substr(0, slash + 1));

    w.StartChunk(zMSB_HEADER);
    w.U32(zMSB_VERSION);
    w.Line(st.scriptDir);
    w.StartChunk(zMSB_SOURCE);
    zTFileTime stamp;
    // A text without a path has no source to look up. The chunk is written all the same, with the
    // stamp as constructed, so the layout does not vary.
    if (!scriptPath.empty()) FindSourceTime(scriptPath, stamp);
    w.Time(stamp);
    w.Line(scriptPath);

    LineSource src{text};
    Parser parser{st, src, w};
    zSTRING line;
    // Text outside a model block is skipped, and several blocks in one script are parsed in turn
    // into the same prototype.
    while (src.Next(line))
        if (!Has(line, "//") && Has(line, "MODEL")) parser.Model();
    w.StartChunk(zMSB_END);
    // No further StartChunk follows the end mark, so this chunk is closed explicitly.
    w.EndChunk();
    return true;
}

bool zCModelPrototype::LoadModelScript(const zSTRING& name) {
    zSTRING upper = name;
    upper.MakeUpperCase();
    if (!IsSafeName(upper)) {
        zERR_FAULT(zSTRING("D: zModel(zCModelProto::LoadModelScript): refused script name: ") + name);
        return false;
    }
    const size_t slash = upper.find_last_of("\\/");
    const zSTRING fileNamePart = slash == std::string::npos ? upper : zSTRING(upper.substr(slash + 1));

    // The queue is shared between loads, so names left over from an earlier script are removed
    // before this one can add its own.
    s_meshesToConvert.clear();
    if (LoadModelScriptMSB(upper)) {
        if (PrepareAnis()) {
            ConvertRegisteredMeshes(this);
            return true;
        }
        // The compiled script was loaded but its animations could not be prepared; the prototype
        // is emptied so that the text is not parsed on top of them.
        Clear();
    }
    // Names queued during the compiled attempt would otherwise be converted twice once the text
    // registers them again.
    s_meshesToConvert.clear();
    fileSourceType = 0;
    std::unique_ptr<zFILE> file(zNewFileObject(fileNamePart));
    // The tests run from left to right, so the search is made only with options and a file object
    // at hand, and Open only after the file was found. Both calls return 0 for success.
    if (!zoptions || !file || file->SearchFile(fileNamePart, DirText(DIR_ANIMS), true) != 0 || file->Open(false) != 0) {
        zERR_FAULT(zSTRING("D: zModel(zCModelProto::LoadModelScript): MDS not found: ") + upper);
        return false;
    }
    zSTRING text;
    const bool read = file->ReadWholeFile(text) == 0;
    // Closed before the result is looked at, so a failed read does not leave the file open.
    file->Close();
    if (!read) {
        zERR_FAULT(zSTRING("D: zModel(zCModelProto::LoadModelScript): MDS not readable: ") + upper);
        return false;
    }
    // Must come before the parse: MeshAndTree builds the hierarchy file's name from the prototype
    // name.
    SetModelProtoName(file->GetBaseNamePart());
    std::vector<uint8_t> msb;
    // A damaged script ends here, before the compiled file is written, so none is made from it.
    if (!ParseModelScriptText(text, msb, file->GetCompletePath())) return false;
    zModelWriteCompiledFile(DIR_COMPILED_ANIMS, modelProtoName + ".MSB", msb);
    if (!PrepareAnis()) {
        // The names of a failed load must not stay queued.
        s_meshesToConvert.clear();
        return false;
    }
    // Comes last because the converter is given this prototype and should find its animations
    // prepared.
    ConvertRegisteredMeshes(this);
    return true;
}

