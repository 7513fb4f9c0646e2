// The engine's developer console commands: render modes and debug drawing
// switches, world and object lists, objects found by name or ID, triggers,
// model overlays and animations, weather, far-clip scales, heap checks, the
// on-screen heap statistics, the game-time factor and a set of test fog
// zones. All are evaluated by EvalZzConsoleCommand in the order of one table.
#include "engine/startup/zEngineConsole.h"
#include "engine/startup/zEngine.h"

#include "engine/mesh/zProgMesh.h"

#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverGeneric.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zMemory.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Set by the first ZFOGZONE and cleared only in ResetEngineConsoleState. It is not tied to a
// world, so a change of world alone does not allow a second insertion.
bool fogZonesInserted = false;
bool showMemShown = false;
// Created by the first ToggleShowMem and kept while the display is off, so that its previous
// figures survive; only ReleaseShowMem deletes it.
zCShowMemCallback* showMemCallback = nullptr;
// The world the callback was added to, or null while none is. It is remembered because the
// console's world may be another one by the time the callback has to be removed.
zCWorld* showMemWorld = nullptr;

// Words count from 1 and the command's own words are included. In "ZTRIGGER DOOR" the name is word
// 2, in "ZSET RELIGHTTIME 5" the value is word 3.
zSTRING Word(const zSTRING& line, int n) { return line.GetWord(n, " ", zSTRING_SkipSet); }
// Text that is not a number reads as 0 through atoi, so callers that need a lower limit apply it
// themselves, as ZLIST MESHESWITHLOTSOFMATERIALS does.
int IntWord(const zSTRING& line, int n) { return std::atoi(Word(line, n).c_str()); }
float FloatWord(const zSTRING& line, int n) { return Word(line, n).AsFloat(); }
void Debug(const zSTRING& text) { zerr.DebugText(text); }
// Two overloads are needed because the switches are stored as int in some classes and as bool in
// others. For an int, 0 becomes 1 and any other value becomes 0.
void Flip(int& flag) { flag = !flag; }
void Flip(bool& flag) { flag = !flag; }

// Null when no camera is active, so callers must be ready for a missing camera vob.
zCVob* ActiveCameraVob() {
    zCViewCamera* camera = zCViewCamera::activeCam;
    return camera ? camera->GetCameraVob() : nullptr;
}

// Null when the sky controller picked by the world is not an outdoor one; the weather commands
// then do nothing.
zCSkyControler_Outdoor* OutdoorSky(zCWorld& world) {
    return dynamic_cast<zCSkyControler_Outdoor*>(world.PickSkyControler());
}

// Null both when the vob is not found and when its visual is not a model, so the overlay commands
// answer "not found" in either case.
zCModel* ConsoleModel(const zSTRING& line, int word) {
    zCVob* vob = FindConsoleVob(line, word);
    return vob ? zDYNAMIC_CAST<zCModel>(vob->GetVisual()) : nullptr;
}

// An unknown class name prints nothing. An empty slot in the class's list is printed as "-", which
// keeps the printed numbers equal to the list indices.
void ListClassObjects(const char* className) {
    zCClassDef* def = zCClassDef::FindClass(className);
    if (!def) return;
    for (int i = 0; i < def->GetNumObjects(); ++i) {
        zCObject* object = def->GetObjectByIndex(i);
        Debug(zSTRING(i) + ": " + (object ? object->GetObjectName() : zSTRING("-")));
    }
}

// The positions are fixed world coordinates, so the two bounded zones only make sense in a level
// that covers them. The third zone is the default one and gets no box, only a much longer fog
// range.
void InsertFogZones(zCWorld& world) {
    auto* first = new zCZoneZFog();
    const zVECTOR3 centre(50327.0f, -2527.0f, -11829.0f);
    first->ShiftWorldPos(centre);
    // The box reaches 30000 units from the centre on each axis; on x it runs from 20327 to 80327.
    first->AssignWorldBBox(
        zTAlignedBox3D(centre - zVECTOR3(30000, 30000, 30000), centre + zVECTOR3(30000, 30000, 30000)));
    first->fogRangeCenter = 5000.0f;
    first->innerRangePerc = 0.5f;
    world.InsertVob(first);
    // Gives up the reference held since new. From here on the zone belongs to the world, and the
    // pointer must not be used again.
    first->Release();

    auto* second = new zCZoneZFog();
    const zTAlignedBox3D box(zVECTOR3(-61574.0f, 0.0f, -130000.0f), zVECTOR3(-42000.0f, 16000.0f, 30000.0f));
    // The position is the middle of the box, worked out as (-51787, 8000, -50000).
    second->SetWorldPos((box.mins + box.maxs) * 0.5f);
    second->AssignWorldBBox(box);
    second->fogRangeCenter = 4500.0f;
    second->innerRangePerc = 0.5f;
    world.InsertVob(second);
    second->Release();

    auto* fallback = new zCZoneZFogDefault();
    fallback->fogRangeCenter = 50000.0f;
    world.InsertVob(fallback);
    fallback->Release();
}

// At most 99 lines of the vob's property text go to the debug text.
bool PrintVobProps(zCVob& vob, zSTRING& reply) {
    // The properties are obtained by archiving the vob as text into a memory buffer, so the output
    // follows what the vob's own archiving writes.
    zCArchiver* arc = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII_PROPS, 0);
    if (!arc) {
        reply = "no archive for the properties";
        return false;
    }
    arc->WriteObject("vob", &vob);
    zSTRING text;
    // The text is taken into a string of its own before the archiver is closed and released, as
    // the loop below still reads it afterwards.
    arc->GetBufferString(text);
    arc->Close();
    arc->Release();
    size_t pos = 0;
    for (int n = 0; n < 99 && pos < text.size(); ++n) {
        const size_t end = text.find_first_of("\r\n", pos);
        const zSTRING line = text.substr(pos, end == zSTRING::npos ? zSTRING::npos : end - pos);
        // An empty line ends the output, even if more text follows it.
        if (line.empty()) break;
        Debug(line);
        if (end == zSTRING::npos) break;
        pos = end + 1;
        // Steps over the second half of a CR LF pair. For "a\r\nb" the first line ends at index 1,
        // pos becomes 2 and then 3. Without this step the LF would read as an empty line and end
        // the output after one line.
        if (pos < text.size() && text[end] == '\r' && text[pos] == '\n') ++pos;
    }
    return true;
}

// Holds references only, so it is valid just for the one run call it is built for; an action must
// not keep it.
struct zTCommandContext {
    const zSTRING& line;
    zSTRING& reply;
    zCWorld& world;
};

// One command: its text (matched anywhere in the line), its help text, and
// its action; the action's result is the handler's (1 handled, 0 passed on).
struct zTEngineCommand {
    // Looked for with a case-sensitive search, so the text must be written in upper case, as the
    // command lines are expected.
    const char* command;
    // Null alone does not control registration: that goes by kRegistrationOrder. A new command
    // that should be known to the console needs an entry in both tables.
    const char* help;  // null: evaluated, but not registered
    // An action may leave the reply alone, as it already holds "ok" when the action starts.
    int (*run)(zTCommandContext& c);
};

// A repeated ZFOGZONE returns 0, so the line counts as not handled here and no second set of zones
// is added.
int RunFogZone(zTCommandContext& c) {
    if (fogZonesInserted) return 0;
    fogZonesInserted = true;
    InsertFogZones(c.world);
    return 1;
}

// The modes follow the ZRMODE entries of the table: 0 for MAT, 1 for WMAT, 2 for FLAT and 3 for
// WIRE. Without a renderer the command still counts as handled.
int RunFillMode(zTCommandContext&, int mode) {
    if (zrenderer) zrenderer->SetPolyFillMode(mode);
    return 1;
}

int RunTrigger(zTCommandContext& c, bool trigger) {
    const zSTRING name = Word(c.line, 2);
    // A trigger whose target name contains TIMEDEMO is taken as handled without sending anything.
    // Untriggers are not held back this way.
    if (trigger && name.find("TIMEDEMO") != zSTRING::npos) return 1;
    zCVob* camVob = ActiveCameraVob();
    std::vector<zCVob*> vobs;
    // The name may belong to several vobs, and the message goes to each of them that has an event
    // manager.
    c.world.LookupVobsByName(name, vobs);
    for (zCVob* vob : vobs) {
        zCEventManager* events = vob->GetEventManager();
        if (!events) continue;
        // The camera's vob is passed for both arguments; it is null when no camera is active.
        if (trigger) events->OnTrigger(camVob, camVob);
        else events->OnUntrigger(camVob, camVob);
    }
    return 1;
}

// The work is left to the outdoor sky's own command evaluation. "ZSTARTRAIN 0.5" is rebuilt as a
// clean line from the fixed command and word 2, and the sky's answer is dropped in favour of the
// fixed reply. With no outdoor sky the reply stays "ok".
int RunWeather(zTCommandContext& c, bool rain) {
    zCSkyControler_Outdoor* sky = OutdoorSky(c.world);
    if (!sky) return 1;
    zSTRING answer;
    sky->EvalConsoleCommand(zSTRING(rain ? "ZSTARTRAIN " : "ZSTARTSNOW ") + Word(c.line, 2), answer);
    c.reply = rain ? "started rain" : "started snow";
    return 1;
}

// The kind picks the order of the listing; the table passes 0 for BYTESPERLINE, 1 for
// BLOCKSPERLINE and 5 for SORTBYTIME.
int RunDumpHeap(int kind) {
    zmalloc().DumpHeap(kind);
    return 1;
}

// In the order the handler tests them: a command text that contains another
// comes before it.
const zTEngineCommand kCommands[] = {
    {"ZFOGZONE", "inserts test fog-zones", &RunFogZone},
    {"ZMARK", "marks outdoor occluder polys",
     [](zTCommandContext& c) {
         c.world.MarkOccluderPolys();
         c.reply = "marking occluder polys (outdoor)";
         return 1;
     }},
    {"ZWORLD STATUS", "prints some engine-world data",
     [](zTCommandContext& c) {
         c.world.LogStatus();
         return 1;
     }},
    {"ZWORLD VOBTREE", "prints engine-world globalVobTree",
     [](zTCommandContext& c) {
         c.world.LogVobTree();
         return 1;
     }},
    {"ZWORLD ACTIVEVOBS", "prints engine-world activeVobList",
     [](zTCommandContext& c) {
         c.world.LogActiveVobs();
         return 1;
     }},
    {"ZTOGGLE PFXINFOS", "",
     [](zTCommandContext&) {
         Flip(zCParticleFX::s_showStatistics);
         return 1;
     }},
    {"ZSET RELIGHTTIME", nullptr,
     [](zTCommandContext& c) {
         // This asks for the active sky controller, while the far-clip and weather commands use
         // PickSkyControler. Without an active one the value is ignored.
         if (zCSkyControler* sky = c.world.GetActiveSkyControler()) sky->SetRelightThreshold(FloatWord(c.line, 3));
         return 1;
     }},
    {"ZTOGGLE LIGHTSTAT", "toggles lightmaps/vertLight",
     [](zTCommandContext& c) {
         zCBspTree& tree = *c.world.GetBspTree();
         // Any value other than 1 turns into 1, so the first toggle from an unusual value switches
         // the light on.
         tree.staticLightOn = tree.staticLightOn == 1 ? 0 : 1;
         return 1;
     }},
    {"ZTOGGLE SHOWZONES", "lists all zones the camera is currently located in (sound,reverb,fog,..)",
     [](zTCommandContext& c) {
         c.world.SetShowZones(!c.world.GetShowZones());
         return 1;
     }},
    {"ZTOGGLE SHOWTRACERAY", "displays all rays traced in the world as lines",
     [](zTCommandContext& c) {
         c.world.SetShowTraceRays(!c.world.GetShowTraceRays());
         return 1;
     }},
    {"ZRMODE MAT", "rendermode material/normal", [](zTCommandContext& c) { return RunFillMode(c, 0); }},
    {"ZRMODE WMAT", "rendermode material with overlaid wireframe",
     [](zTCommandContext& c) { return RunFillMode(c, 1); }},
    {"ZRMODE FLAT", "rendermode flat", [](zTCommandContext& c) { return RunFillMode(c, 2); }},
    {"ZRMODE WIRE", "rendermode wireframe", [](zTCommandContext& c) { return RunFillMode(c, 3); }},
    {"ZTOGGLE VOBBOX", "toggles bbox3D drawing of vobs",
     [](zTCommandContext& c) {
         c.world.SetShowVobBoxes(!c.world.GetShowVobBoxes());
         return 1;
     }},
    {"ZTOGGLE RENDERVOB", "toggles drawing of vobs",
     [](zTCommandContext&) {
         // A static switch of the tree class, so it holds for every world, unlike ZTOGGLE VOBBOX,
         // which changes the console's world only.
         Flip(zCBspTree::s_renderVobs);
         return 1;
     }},
    {"ZRNDSTAT", "renderer statistics",
     [](zTCommandContext&) {
         if (!zrenderer) return 1;
         zTRndStatistics stats;
         zrenderer->CopyStatistics(stats);
         Debug("D: *** zCRenderer Statistics ***");
         Debug("D: texture memory fetched   : " + zSTRING(stats.texMemFetched));
         Debug("D: texture memory used      : " + zSTRING(stats.texMemUsed));
         return 1;
     }},
    {"ZVIDEORES", "sets video resolution",
     [](zTCommandContext& c) {
         // "ZVIDEORES 1024 768 32" passes 1024, 768 and 32 in that order.
         zCView::InitScreenView(IntWord(c.line, 2), IntWord(c.line, 3), IntWord(c.line, 4), nullptr);
         return 1;
     }},
    {"ZTOGGLE MARKPMESHMATERIALS",
     "marks vob/pmesh materials with color-code: red=1st mat, blue=2nd mat, green=3rd, yellow..white..brown..black=7th",
     [](zTCommandContext&) {
         zCProgMeshProto::ToggleMarkMaterials();
         return 1;
     }},
    {"ZTOGGLE PMESHSUBDIV", "debug",
     [](zTCommandContext&) {
         zCProgMeshProto::ToggleSubdivision();
         return 1;
     }},
    {"ZTOGGLE TNL", "toggles using of hardware transform and lightning",
     [](zTCommandContext& c) {
         // The old state is read first, so the reply has to name its opposite: when it was on, the
         // answer is "tnl off".
         const bool was = zCBspTree::s_tnlEnabled;
         zCBspTree::s_tnlEnabled = !was;
         c.reply = was ? "tnl off" : "tnl on";
         return 1;
     }},
    {"ZLIST MESHESWITHLOTSOFMATERIALS", "lists suspicious meshes with large material counts [NUM_MIN]",
     [](zTCommandContext& c) {
         // The limit never goes below 4. With "8" as word 3 it is 8; with "2" or with text that is
         // not a number it is 4.
         const int minimum = std::max(4, IntWord(c.line, 3));
         Debug("meshes with at least " + zSTRING(minimum) + " materials");
         zCClassDef* def = zCClassDef::FindClass("zCProgMeshProto");
         for (int i = 0; def && i < def->GetNumObjects(); ++i) {
             // The cast is unchecked and relies on this class's list holding only zCProgMeshProto
             // objects or ones derived from it. The texture list below uses a checked cast
             // instead.
             auto* proto = static_cast<zCProgMeshProto*>(def->GetObjectByIndex(i));
             if (proto && proto->numSubMeshes >= minimum)
                 Debug(proto->GetObjectName() + ": " + zSTRING(proto->numSubMeshes) + " materials");
         }
         return 1;
     }},
    {"ZLIST MESH", "enumerating meshes",
     [](zTCommandContext&) {
         ListClassObjects("zCMesh");
         return 1;
     }},
    {"ZTOGGLE FARFADE", nullptr,
     [](zTCommandContext&) {
         Flip(zCRenderDispatcher::farClipAlphaFade);
         return 1;
     }},
    {"ZLIST TEX", "enumerating textures",
     [](zTCommandContext& c) {
         // Only a line with ZLIST TEX FULL goes on to the sizes and their total. FULL needs no
         // table entry, since such a line also contains ZLIST TEX.
         if (c.line.find("ZLIST TEX FULL") == zSTRING::npos) {
             Debug("textures");
             return 1;
         }
         zCClassDef* def = zCClassDef::FindClass("zCTexture");
         int64_t total = 0;
         for (int i = 0; def && i < def->GetNumObjects(); ++i) {
             auto* texture = zDYNAMIC_CAST<zCTexture>(def->GetObjectByIndex(i));
             if (!texture) continue;
             const int bytes = texture->GetDataSize();
             total += bytes;
             Debug(texture->GetObjectName() + " " + zSTRING(bytes));
         }
         Debug("total " + zSTRING(static_cast<long>(total)));
         return 1;
     }},
    {"ZLIST MAT", "enumerating materials",
     [](zTCommandContext&) {
         ListClassObjects("zCMaterial");
         return 1;
     }},
    {"ZLIST CLASSTREE", "enumerating class hierarchy",
     [](zTCommandContext&) {
         zCClassDef::ReportClassTree(0, nullptr);
         return 1;
     }},
    {"ZLIST VOBSWITHBIGBBOX", "lists suspicious vobs with very large bboxes",
     [](zTCommandContext& c) {
         // The walk hands the vobs to HandleVob further down, which does the filtering and the
         // printing. The callback lives on the stack, so each run starts with a fresh count.
         zCVobCallback_PrintBigBBox callback;
         c.world.WalkVobTree(callback, nullptr);
         return 1;
     }},
    {"ZLIST", "list every living object of class [CLASS_NAME], if the class has SHARED_OBJECTS flag",
     [](zTCommandContext& c) {
         // This entry must stay behind the other ZLIST ones, as its text is part of theirs and
         // would catch their lines. The lookup ignores case because class names are mixed case,
         // such as zCMaterial, while commands are matched in upper case.
         zCClassDef* def = zCClassDef::FindClassIgnoreCase(Word(c.line, 2));
         for (int i = 0; def && i < def->GetNumObjects(); ++i) {
             zCObject* object = def->GetObjectByIndex(i);
             if (object)
                 Debug(zSTRING(i) + ": " + object->GetObjectName() + ", refCtr " + zSTRING(object->GetRefCtr()));
         }
         return 1;
     }},
    {"ZMOVECAMTOVOB", "[VOB_NAME | VOB_ID]",
     [](zTCommandContext& c) {
         zCVob* vob = FindConsoleVob(c.line, 2);
         if (!vob) {
             c.reply = "no vob found";
             return 1;
         }
         // Moves the camera's vob to the target's position and leaves the target where it is.
         // Without an active camera nothing moves and the reply stays "ok".
         if (zCVob* camVob = ActiveCameraVob()) camVob->SetWorldPos(vob->GetWorldPos());
         return 1;
     }},
    {"ZWORLD VOBPROPS", "prints props of vob with specified name [VOB_NAME | VOB_ID]",
     [](zTCommandContext& c) {
         // The vob is word 3 here, as the command itself takes two words; ZMOVECAMTOVOB has one
         // and reads word 2.
         zCVob* vob = FindConsoleVob(c.line, 3);
         if (!vob) c.reply = "no vob found";
         else PrintVobProps(*vob, c.reply);
         return 1;
     }},
    {"ZMODEL PRINTTREE", "prints a model's node hierarchy [MODEL_NAME]",
     [](zTCommandContext& c) {
         if (zCModelPrototype* proto = zCModelPrototype::FindLoadedPrototype(Word(c.line, 3)))
             Debug("model " + proto->GetModelProtoName());
         return 1;
     }},
    {"ZSOUNDMAN DEBUG", "toggles SoundManager debug info",
     [](zTCommandContext&) {
         if (zsndMan) zsndMan->ToggleDebug();
         return 1;
     }},
    {"ZTRIGGER", "sends trigger-message to vob [VOB_NAME | VOB_ID]",
     [](zTCommandContext& c) { return RunTrigger(c, true); }},
    {"ZUNTRIGGER", "sends untrigger-message to vob [VOB_NAME | VOB_ID]",
     [](zTCommandContext& c) { return RunTrigger(c, false); }},
    {"ZTOGGLE MODELSKELETON", "toggles drawing of all models node-hierarchies",
     [](zTCommandContext&) {
         zCModel::ToggleSkeleton();
         return 1;
     }},
    {"ZTOGGLE SMOOTHROOTNODE", "toggles smooothing of model root nodes translation",
     [](zTCommandContext& c) {
         // Flipped before the reply is made, so the reply reads the new value directly, unlike
         // ZTOGGLE TNL.
         Flip(zCModel::s_smoothRootNode);
         c.reply = zCModel::s_smoothRootNode ? "smoothing on" : "smoothing off";
         return 1;
     }},
    {"ZSTARTANI", "starts ani on specified vob if it has a animatable visual [VOB_NAME] [ANI_NAME]",
     [](zTCommandContext& c) {
         zCVob* vob = FindConsoleVob(c.line, 2);
         auto* visual = vob ? zDYNAMIC_CAST<zCVisualAnimate>(vob->GetVisual()) : nullptr;
         if (visual) {
             // The vob is woken before the animation starts. It cannot be null here, as a visual
             // was obtained only through a vob that was found.
             vob->PutToSleep(false);
             visual->PlayAnimation(Word(c.line, 3));
         }
         return 1;
     }},
    {"ZARCTEST", "tests integrity of each classes' arc/unarc funcs",
     [](zTCommandContext&) {
         zCArchiverGeneric::TestClassArchiving(nullptr);
         zCEventMessage::TestArchiving();
         return 1;
     }},
    {"ZRNDMODELIST", "enumerates the renderers available modes and devices",
     [](zTCommandContext&) {
         // Without a renderer there is nothing to ask for devices or modes, and the command ends
         // as handled.
         if (!zrenderer) return 1;
         for (int i = 0; i < zrenderer->Vid_CountDevices(); ++i) {
             zSTRING text;
             zrenderer->Vid_GetDeviceInfo(text, i);
             Debug("device " + zSTRING(i) + ": " + text);
         }
         for (int i = 0; i < zrenderer->Vid_CountModes(); ++i) {
             zTRndVideoMode mode;
             zrenderer->Vid_GetModeInfo(mode, i);
             Debug("mode " + zSTRING(i) + ": " + zSTRING(mode.width) + "x" + zSTRING(mode.height) + "x" +
                   zSTRING(mode.bpp));
         }
         return 1;
     }},
    {"ZOVERLAYMDS APPLY", "applies overlay-.MDS to vob's model [VOB_NAME | VOB_ID] [MDS_NAME]",
     [](zTCommandContext& c) {
         // In "ZOVERLAYMDS APPLY GUARD SWIM.MDS" word 3 names the vob and word 4 the overlay. Only
         // a missing vob or model gives "not found"; the reply does not tell whether the overlay
         // itself was applied.
         if (zCModel* model = ConsoleModel(c.line, 3)) model->AddOverlayByName(Word(c.line, 4));
         else c.reply = "not found";
         return 1;
     }},
    {"ZTOGGLE TEXSTATS", "toggles display of scene texture statistics",
     [](zTCommandContext& c) {
         c.world.SetShowTextureStats(!c.world.GetShowTextureStats());
         return 1;
     }},
    {"ZTOGGLE RESMANSTATS", "displays resource manager statistics (textures,sounds,..)",
     [](zTCommandContext&) {
         if (zresMan) Flip(zresMan->showStats);
         return 1;
     }},
    {"ZPROGMESHLOD", "apply global strength value to all pm LOD rendering, -1(default), 0..1..x",
     [](zTCommandContext& c) {
         // The value -1 returns to the default, and ResetEngineConsoleState sets the same value.
         zCProgMeshProto::SetGlobalLodOverride(FloatWord(c.line, 2));
         return 1;
     }},
    {"ZTOGGLE SHOWMEM", "displays information on heap allocations realtime onscreen",
     [](zTCommandContext&) {
         ToggleShowMem();
         return 1;
     }},
    {"ZTOGGLE VOBMORPH", "toggles morphing of vobs",
     [](zTCommandContext&) {
         Flip(zCVob::s_vobMorph);
         return 1;
     }},
    {"ZTOGGLE MATMORPH", "toggles morphing of materials",
     [](zTCommandContext&) {
         Flip(zCWorld::s_materialMorph);
         return 1;
     }},
    {"ZMEM DUMPHEAP BYTESPERLINE", "dumps current heap allocations sorted by bytes per line",
     [](zTCommandContext&) { return RunDumpHeap(0); }},
    {"ZMEM DUMPHEAP BLOCKSPERLINE", "dumps current heap allocations sorted by block per line",
     [](zTCommandContext&) { return RunDumpHeap(1); }},
    {"ZMEM DUMPHEAP SORTBYTIME", nullptr, [](zTCommandContext&) { return RunDumpHeap(5); }},
    {"ZMEM CHECKHEAP", "checks consistency of current heap allocations",
     [](zTCommandContext& c) {
         // The reply is changed only on failure, so "ok" means that the check passed.
         if (!zmalloc().CheckHeap()) c.reply = "CheckHeap() failed";
         return 1;
     }},
    {"ZTOGGLE SHOWPORTALS", "displays portals processed during occlusion during",
     [](zTCommandContext&) {
         Flip(zCBspTree::s_showPortals);
         return 1;
     }},
    {"ZTOGGLE SHOWHELPVERVISUALS",
     "displays helper visuals for vobs that don't have a natural visualization (eg zCTriggers)",
     [](zTCommandContext&) {
         Flip(zCBspTree::s_showHelperVisuals);
         return 1;
     }},
    {"ZSTARTRAIN", "starts outdoor rain effect [STRENGTH]", [](zTCommandContext& c) { return RunWeather(c, true); }},
    {"ZSTARTSNOW", "starts outdoor snow effect [STRENGTH]", [](zTCommandContext& c) { return RunWeather(c, false); }},
    {"ZSET VOBFARCLIPZSCALER", "adjusts far clipping plane for objects, 1 being default",
     [](zTCommandContext& c) {
         // Kept in the world, while the level's scale below is kept in the sky controller and is
         // skipped when there is none.
         c.world.SetVobFarClipZScalability(FloatWord(c.line, 3));
         return 1;
     }},
    {"ZSET LEVELFARCLIPZSCALER", "adjusts far clipping plane for static level mesh, 1 being default",
     [](zTCommandContext& c) {
         if (zCSkyControler* sky = c.world.PickSkyControler()) sky->SetFarPlaneScale(FloatWord(c.line, 3));
         return 1;
     }},
    {"ZHIGHQUALITYRENDER",
     "batch activation of high-quality render options: vob/level farClip, LevelLOD-Strength, Object-LOD, TexMaxSize",
     [](zTCommandContext& c) {
         // Sets fixed values whatever was set before. The two far-clip scales can be put back with
         // ZSET VOBFARCLIPZSCALER 1 and ZSET LEVELFARCLIPZSCALER 1.
         c.world.SetVobFarClipZScalability(30.0f);
         if (zCSkyControler* sky = c.world.PickSkyControler()) sky->SetFarPlaneScale(30.0f);
         // Sets the global strength, which is a different setting from the override that
         // ZPROGMESHLOD changes.
         zCProgMeshProto::SetGlobalLodStrength(1.0f);
         zCTexture::ApplyMaxSizeOption(16384);
         return 1;
     }},
    {"ZOVERLAYMDS REMOVE", "removes overlay-.MDS from vob's model [VOB_NAME | VOB_ID] [MDS_NAME]",
     [](zTCommandContext& c) {
         if (zCModel* model = ConsoleModel(c.line, 3)) model->RemoveOverlayByName(Word(c.line, 4));
         else c.reply = "not found";
         return 1;
     }},
    {"ZTIMER MULTIPLIER", "sets factor for slow/quick-motion timing",
     [](zTCommandContext& c) {
         // A factor of 1 is real time, the value ZTIMER REALTIME sets; 0.5 gives slow motion and 2
         // quick motion.
         ztimer.SetMotionFactor(FloatWord(c.line, 3));
         return 1;
     }},
    {"ZTIMER REALTIME", "resets factor for slow/quick-motion timing to realtime",
     [](zTCommandContext&) {
         ztimer.SetMotionFactor(1.0f);
         return 1;
     }},
};

// Registration order (each with its help text from the table above).
const char* const kRegistrationOrder[] = {
    "ZMARK",
    "ZWORLD STATUS",
    "ZWORLD ACTIVEVOBS",
    "ZWORLD VOBTREE",
    "ZWORLD VOBPROPS",
    "ZRMODE MAT",
    "ZRMODE WMAT",
    "ZRMODE FLAT",
    "ZRMODE WIRE",
    "ZTOGGLE LIGHTSTAT",
    "ZTOGGLE VOBBOX",
    "ZTOGGLE RENDERVOB",
    "ZTOGGLE MODELSKELETON",
    "ZTOGGLE SMOOTHROOTNODE",
    "ZTOGGLE TEXSTATS",
    "ZRNDSTAT",
    "ZRNDMODELIST",
    "ZVIDEORES",
    "ZLIST MAT",
    "ZLIST TEX",
    "ZLIST MESH",
    "ZLIST CLASSTREE",
    "ZMODEL PRINTTREE",
    "ZMOVECAMTOVOB",
    "ZSOUNDMAN DEBUG",
    "ZTRIGGER",
    "ZUNTRIGGER",
    "ZARCTEST",
    "ZOVERLAYMDS APPLY",
    "ZOVERLAYMDS REMOVE",
    "ZLIST",
    "ZTOGGLE SHOWZONES",
    "ZTOGGLE SHOWTRACERAY",
    "ZTOGGLE SHOWPORTALS",
    "ZTOGGLE SHOWHELPVERVISUALS",
    "ZTOGGLE PFXINFOS",
    "ZSTARTANI",
    "ZLIST VOBSWITHBIGBBOX",
    "ZLIST MESHESWITHLOTSOFMATERIALS",
    "ZTOGGLE RESMANSTATS",
    "ZPROGMESHLOD",
    "ZTOGGLE MARKPMESHMATERIALS",
    "ZTOGGLE PMESHSUBDIV",
    "ZTOGGLE SHOWMEM",
    "ZTOGGLE VOBMORPH",
    "ZTOGGLE MATMORPH",
    "ZTOGGLE TNL",
    "ZMEM DUMPHEAP BYTESPERLINE",
    "ZMEM DUMPHEAP BLOCKSPERLINE",
    "ZMEM CHECKHEAP",
    "ZSTARTRAIN",
    "ZSTARTSNOW",
    "ZSET VOBFARCLIPZSCALER",
    "ZSET LEVELFARCLIPZSCALER",
    "ZHIGHQUALITYRENDER",
    "ZTIMER MULTIPLIER",
    "ZTIMER REALTIME",
    "ZFOGZONE",
};

// Compares the whole text, unlike the handler, which searches within the line. "ZLIST" therefore
// finds its own entry and not ZLIST MESH. Null means that the name has no entry in the table.
const zTEngineCommand* FindCommand(const char* text) {
    for (const zTEngineCommand& c : kCommands)
        if (zSTRING(c.command) == text) return &c;
    return nullptr;
}

}  // namespace

// ---- the heap statistics ------------------------------------------------------------------

void zCShowMemCallback::DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) {
    // When the screen is not a zCView, Compose is not called either, so the previous figures stay
    // as they are until the next frame that is drawn.
    auto* screen = dynamic_cast<zCView*>(zCViewBase::screen);
    if (!screen) return;
    for (const zTShowMemText& t : Compose(screen->GetLineHeight())) screen->WriteText(t.x, t.y, t.text);
}

// When set, it supplies the figures in place of the heap's own statistics, so Compose can work on
// given numbers.
zCShowMemCallback::StatisticsSource zCShowMemCallback::statisticsSource = nullptr;

// Builds the rows without drawing them, but every call also replaces the previous figures. The
// differences are therefore those since the last call, which is one frame when the world's
// callback is the only caller.
std::vector<zTShowMemText> zCShowMemCallback::Compose(int lineHeight) {
    zTMallocStats now{};
    if (statisticsSource) statisticsSource(now);
    else zmalloc().GetStatistics(&now);
    // The order must match the array below and the first six labels, as the three are joined by
    // index alone.
    const int32_t values[6] = {now.numBlocks, now.numBlocksPeak, now.numBytesAllocated, now.numBytesAllocatedPeak,
                               now.numAllocs, now.numFrees};
    const int32_t before[6] = {previous.numBlocks,         previous.numBlocksPeak,
                               previous.numBytesAllocated, previous.numBytesAllocatedPeak,
                               previous.numAllocs,         previous.numFrees};
    static const char* const kLabels[11] = {
        "numBlocks",   "numBlocksPeak",          "numBytesAllocated",  "numBytesAllocatedPeak", "numAllocs",
        "numFrees",    "numBytesAllocatedTotal", "numBytesFreedTotal", "numzCObject",           "numzCObjectBytes",
        "assigned mem"};
    int liveObjects = 0;
    int liveBytes = 0;
    zCClassDef::SumLiveObjects(liveObjects, liveBytes, nullptr);

    std::vector<zTShowMemText> out;
    // Row k stands k line heights below 5000: with a line height of 200, row 6 is at 6200. A null
    // difference leaves the third column out.
    auto row = [&](int k, const zSTRING& value, const zSTRING* difference) {
        const int y = 5000 + k * lineHeight;
        out.push_back({2600, y, kLabels[k]});
        out.push_back({5600, y, value});
        if (difference) out.push_back({7200, y, *difference});
    };
    for (int k = 0; k < 6; ++k) {
        // Widened to 64 bits before subtracting, so that two 32-bit counters far apart cannot
        // overflow.
        const zSTRING diff(static_cast<long>(static_cast<int64_t>(values[k]) - before[k]));
        row(k, zSTRING(values[k]), &diff);
    }
    const int64_t totals[2] = {now.totalBytesAllocated, now.totalBytesFreed};
    const int64_t totalsBefore[2] = {previous.totalBytesAllocated, previous.totalBytesFreed};
    for (int k = 0; k < 2; ++k) {
        // The subtraction is done in 64 bits and only the result becomes a float. Between
        // 5000000000 and 5000000064 it gives 64; as floats both totals would be the same number
        // and the difference would be 0.
        const zSTRING diff(static_cast<float>(totals[k] - totalsBefore[k]), 9);
        row(6 + k, zSTRING(static_cast<float>(totals[k]), 9), &diff);
    }
    row(8, zSTRING(liveObjects), nullptr);
    row(9, zSTRING(liveBytes), nullptr);
    // Allocations minus frees: 1000 and 940 give 60. This is a number of allocations, not of
    // bytes.
    row(10, zSTRING(static_cast<long>(static_cast<int64_t>(now.numAllocs) - now.numFrees)), nullptr);
    // Must come after the old figures have been read, or all differences would be 0.
    previous = now;
    return out;
}

// Switching on adds the callback to the console's current world, and switching off removes it from
// that same world, even if the console has moved to another one since. The callback object is
// reused from one toggle to the next.
void ToggleShowMem() {
    if (!showMemCallback) showMemCallback = new zCShowMemCallback();
    showMemShown = !showMemShown;
    if (showMemShown) {
        showMemWorld = zCConsole::mainConsole.GetWorld();
        if (showMemWorld) showMemWorld->AddFrameCallback(showMemCallback);
    } else {
        if (showMemWorld) showMemWorld->RemoveFrameCallback(showMemCallback);
        showMemWorld = nullptr;
    }
}

int IsShowMemShown() { return showMemShown ? 1 : 0; }
// Null before the first ToggleShowMem and after ReleaseShowMem. The caller must not delete the
// object.
zCShowMemCallback* GetShowMemCallback() { return showMemCallback; }

// The callback is taken out of the world before it is deleted, or the world would go on calling a
// freed object. The remembered world must still exist at this point. A second call does nothing,
// as the pointers are null by then.
void ReleaseShowMem() {
    if (showMemShown && showMemWorld) showMemWorld->RemoveFrameCallback(showMemCallback);
    showMemShown = false;
    showMemWorld = nullptr;
    delete showMemCallback;
    showMemCallback = nullptr;
}

// ---- large bounding boxes -------------------------------------------------------------------

void zCVobCallback_PrintBigBBox::HandleVob(zCVob* vob, void*) {
    // Zones and static lights are left out however large their boxes are, so that the list shows
    // only other vobs.
    if (!vob || zDYNAMIC_CAST<zCZone>(vob)) return;
    if (auto* light = zDYNAMIC_CAST<zCVobLight>(vob); light && light->IsStatic()) return;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const zVECTOR3 size = box.maxs - box.mins;
    // One long side is enough: 6000 x 10 x 10 is listed, while a cube of exactly 5000 is not.
    if (size.x > 5000.0f || size.y > 5000.0f || size.z > 5000.0f) {
        zCVisual* visual = vob->GetVisual();
        ++found;
        Debug("big bbox: " + vob->GetObjectName() + ", visual " +
              (visual ? visual->GetVisualName() : zSTRING("-none-")));
    }
}

// ---- the handler --------------------------------------------------------------------------------

zCVob* FindConsoleVob(const zSTRING& command, int word) {
    zCWorld* world = zCConsole::mainConsole.GetWorld();
    if (!world) return nullptr;
    const zSTRING name = Word(command, word);
    // atol reads leading digits, so a name such as "12GATE" is looked up as ID 12, and there is no
    // second try by name when that ID is missing. "0" and text without leading digits go to the
    // name lookup.
    const long id = std::atol(name.c_str());
    if (id != 0) return world->FindVobById(static_cast<uint32_t>(id));
    return world->LookupVobByName(name);
}

// The first entry whose text occurs in the line decides, and its result is returned without trying
// later ones. "ZLIST MESHESWITHLOTSOFMATERIALS 8" stops at its own entry, although ZLIST MESH and
// ZLIST would match too; this is why the order of the table matters.
int EvalZzConsoleCommand(const zSTRING& command, zSTRING& reply) {
    zCWorld* world = zCConsole::mainConsole.GetWorld();
    // Checked once here, so the actions can use the world as a reference without testing it.
    if (!world) {
        reply = "ERROR: no zCWorld registered to zcon !";
        return 0;
    }
    // Set before the action runs, so that an action only writes a reply when it has something else
    // to say.
    reply = "ok";
    for (const zTEngineCommand& c : kCommands) {
        if (command.find(c.command) == zSTRING::npos) continue;
        zTCommandContext context{command, reply, *world};
        return c.run(context);
    }
    // Takes back the "ok", so a line that matched no entry does not leave a false answer behind.
    reply.clear();
    return 0;
}

// Goes by the registration list, not by the command table, so an entry missing from that list
// still works when typed but is not announced. A name without an entry or help text is registered
// with an empty text. The single handler added at the end serves all of the commands.
void RegisterEngineConsoleCommands() {
    for (const char* name : kRegistrationOrder) {
        const zTEngineCommand* c = FindCommand(name);
        zCConsole::mainConsole.AddCommand(name, c && c->help ? c->help : "");
    }
    zCConsole::mainConsole.AddCommandHandler(&EvalZzConsoleCommand);
}

// Taken from the size of the registration list, so it follows changes there. Adding an entry to
// the command table alone does not change it.
int GetNumEngineConsoleCommands() {
    return static_cast<int>(sizeof(kRegistrationOrder) / sizeof(kRegistrationOrder[0]));
}

// Puts back only the states listed here. Other switches, the far-clip scales and the time factor
// keep what the commands last set.
void ResetEngineConsoleState() {
    ReleaseShowMem();
    // Lets ZFOGZONE insert its zones again.
    fogZonesInserted = false;
    zCModel::s_drawSkeleton = false;
    // Only a toggle is available for this switch, so its state is tested first; an unconditional
    // call would turn the marking on when it was off.
    if (zCProgMeshProto::GetMarkMaterials()) zCProgMeshProto::ToggleMarkMaterials();
    zCProgMeshProto::SetGlobalLodOverride(-1.0f);
    // Both morph switches are on by default, so the reset sets them to 1 and not to 0.
    zCVob::s_vobMorph = 1;
    zCWorld::s_materialMorph = 1;
}
