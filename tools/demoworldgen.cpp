// demoworldgen: builds the demo level's world files from the source data that
// demogen wrote below a data root. The level mesh is imported by name through
// the directory script and compiled into the level's tree with its static
// light (lightmaps in the room, an enclosed place of the outdoor level, and
// vertex light from the sun outdoors); the level designer's objects are
// placed (lights, a door that moves when its trigger fires, the torches'
// flames, a sound, fog, reverb and music zones, a waypoint net and a free
// point, a crate, a
// crate that falls onto the terrain, the animated figure, the keyframed
// cameras of the corridor and the time demo with their triggers) and the world is
// saved as "DEMOLEVEL.VLK" (binary-safe, the one the game loads)
// and "DEMOLEVEL_ASCII.VLK" (the same world as text, for reading) below the
// root's world directory. "DEMOWORLD.TXT" records the objects by class.
// Every byte is a function of the sources and this program: the archives are
// written without the header's date and user lines.
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zMover.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zVobSound.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"
#include "game/cutscene/oCSTrigger.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobSwitch.h"
#include "game/session/oWorld.h"
#include "game/session/oZoneMusic.h"
#include "tools/support/tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: demoworldgen ROOT\n"
    "       demoworldgen --help\n"
    "\n"
    "Builds the demo level's world below the data root ROOT (written by demogen):\n"
    "imports _WORK/DATA/MESHES/DEMOLEVEL.3DS, compiles it with static light,\n"
    "places the level's objects and writes\n"
    "  _WORK/DATA/WORLDS/DEMOLEVEL.VLK        the world, binary-safe archive\n"
    "  _WORK/DATA/WORLDS/DEMOLEVEL_ASCII.VLK  the same world as a text archive\n"
    "  _WORK/DATA/DEMOWORLD.TXT               the world's objects counted by class\n"
    "The output is the same byte for byte on every run.\n"
    "\n"
    "Exit codes: 0 written, 1 building or writing failed, 2 wrong usage.\n";

// Faults and warnings of the engine go to the error output; a fault fails
// the run (a world built past one would not be the world this tool makes).
int faults = 0;

void EchoProblems(void*, int type, int8_t, const zSTRING& line) {
    if (type == zERR_TYPE_INFO) return;
    if (type == zERR_TYPE_FAULT || type == zERR_TYPE_FATAL) ++faults;
    tool::Error(line.c_str());
}

zCVob* Place(zCWorld& world, zCVob* vob, const char* name, const zVECTOR3& at) {
    vob->AssignName(name);
    world.InsertVob(vob);
    vob->SetWorldPos(at);
    return vob;
}

zCVobLight* Light(zCWorld& world, const char* name, const zVECTOR3& at, float range, const zRGBA& color,
                  bool isStatic) {
    auto* light = new zCVobLight;
    light->GetLightData().SetRange(range, true);
    light->GetLightData().color = color;
    light->SetIsStatic(isStatic);
    Place(world, light, name, at);
    return light;
}

// The level's objects. Positions: the room spans -400..400 in x and z with
// its floor at 0, the doorway is x -100..100 in the wall at z 400, the
// corridor leads to the terrain that begins at z 1200.
bool PlaceObjects(zCWorld& world) {
    // Static lights: two torches in the room, one in the corridor, one
    // warm light over the terrain's entrance.
    Light(world, "LIGHT_ROOM_WEST", zVECTOR3(-300, 220, 0), 700.0f, zRGBA(255, 200, 140, 255), true);
    Light(world, "LIGHT_ROOM_EAST", zVECTOR3(300, 220, 0), 700.0f, zRGBA(255, 200, 140, 255), true);
    Light(world, "LIGHT_CORRIDOR", zVECTOR3(0, 180, 800), 500.0f, zRGBA(220, 220, 255, 255), true);
    Light(world, "LIGHT_TERRAIN", zVECTOR3(0, 300, 1500), 1200.0f, zRGBA(255, 240, 200, 255), true);
    // A flickering dynamic light at the west torch.
    Light(world, "LIGHT_TORCH_DYNAMIC", zVECTOR3(-390, 180, 0), 300.0f, zRGBA(255, 160, 80, 255), false);

    auto* torchWest = Place(world, new zCVob, "TORCH_WEST", zVECTOR3(-390, 120, 0));
    torchWest->SetVisual(zSTRING("TORCH.3DS"));
    auto* torchEast = Place(world, new zCVob, "TORCH_EAST", zVECTOR3(390, 120, 0));
    torchEast->SetVisual(zSTRING("TORCH.3DS"));

    // The door: a mover in the doorway that slides up into the wall when
    // triggered and stays open.
    auto* door = new zCMover;
    Place(world, door, "DOOR", zVECTOR3(-100, 0, 400));
    door->SetVisual(zSTRING("DOOR.3DS"));
    // It pushes objects, but passes through the level's wall above the
    // doorway as it opens.
    door->SetCollDetDyn(true);
    door->SetCollDetStat(false);
    zTMov3DKeyframe closed, open;
    closed.pos = zVECTOR3(-100, 0, 400);
    open.pos = zVECTOR3(-100, 195, 400);
    door->SetKeyframes({closed, open});
    door->moverBehavior = zMOVER_2STATE_TOGGLE;
    door->moveSpeed = 0.5f;
    // The trigger before the doorway relays to the door by name.
    auto* trigger = new zCTrigger;
    Place(world, trigger, "DOOR_TRIGGER", zVECTOR3(0, 50, 300));
    trigger->SetTriggerTarget("DOOR");
    trigger->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-100, 0, 250), zVECTOR3(100, 200, 390)));

    // The crate in the room's corner and one held above the terrain that
    // falls when the world runs.
    auto* crate = Place(world, new zCVob, "CRATE", zVECTOR3(-300, 0, -300));
    crate->SetVisual(zSTRING("CRATE.3DS"));
    crate->SetCollDet(true);
    auto* falling = Place(world, new zCVob, "CRATE_FALLING", zVECTOR3(430, 600, 2070));
    falling->SetVisual(zSTRING("CRATE.3DS"));
    falling->SetCollDetDyn(true);
    falling->SetCollDetStat(true);
    falling->EnablePhysics(true);

    // The figure: a jointed model from its model script.
    auto* figure = Place(world, new zCVob, "FIGURE", zVECTOR3(200, 0, -200));
    figure->SetVisual(zSTRING("FIGURE.MDS"));

    // The sound of the torches, a loop around the room.
    auto* sound = new zCVobSound;
    Place(world, sound, "SOUND_TORCHES", zVECTOR3(0, 150, 0));
    sound->sndName = "TORCH.WAV";
    sound->sndRadius = 900.0f;
    sound->sndMode = zCVobSound::zSND_MODE_LOOPING;
    sound->sndStartOn = 1;

    // The torches' flames: the particle effect "TORCH_FLAME" of the particle
    // script, named here only (the world stores the effect by its name).
    zCVob* flames[2] = {nullptr, nullptr};
    {
        zTPFXEmitterDef flame;
        flame.name = "TORCH_FLAME";
        const struct {
            const char* name;
            float x;
        } at[2] = {{"TORCH_WEST_FLAME", -390.0f}, {"TORCH_EAST_FLAME", 390.0f}};
        for (int i = 0; i < 2; ++i) {
            auto* effect = new zCParticleFX;
            effect->AssignEmitter(&flame, 1);
            flames[i] = Place(world, new zCVob, at[i].name, zVECTOR3(at[i].x, 182, 0));
            flames[i]->SetCollDetStat(false);
            flames[i]->SetCollDetDyn(false);
            flames[i]->SetVisual(effect);
            effect->Release();
        }
    }

    // The music: the terrain's theme wherever no other zone counts, the
    // room's inside it ("DL_ZONE_<NAME>" plays the themes "<NAME>_...").
    auto* musicDefault = new oCZoneMusicDefault;
    Place(world, musicDefault, "DL_ZONE_TERRAIN", zVECTOR3(0, 300, 2000));
    musicDefault->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-2000, -300, -400), zVECTOR3(2000, 1200, 5200)));
    auto* musicRoom = new oCZoneMusic;
    Place(world, musicRoom, "DL_ZONE_ROOM", zVECTOR3(0, 150, 0));
    musicRoom->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-400, 0, -400), zVECTOR3(400, 300, 400)));
    musicRoom->priority = 1;

    // Fog over the terrain, the room's echo.
    auto* fog = new zCZoneZFog;
    Place(world, fog, "ZONE_FOG_TERRAIN", zVECTOR3(0, 300, 3200));
    fog->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-2000, -300, 1200), zVECTOR3(2000, 1200, 5200)));
    fog->fogRangeCenter = 4000.0f;
    fog->fogColor = zRGBA(150, 160, 180, 255);
    fog->overrideColor = 1;
    auto* reverb = new zCZoneReverb;
    Place(world, reverb, "ZONE_REVERB_ROOM", zVECTOR3(0, 150, 0));
    reverb->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-400, 0, -400), zVECTOR3(400, 300, 400)));
    reverb->reverbPreset = 8;

    // A start point and the waypoint net: room, corridor, terrain.
    auto* start = new zCVobStartpoint;
    Place(world, start, "START", zVECTOR3(0, 100, -200));
    zCWayNet* net = world.GetWayNet();
    if (!net) return false;
    struct Point {
        const char* name;
        zVECTOR3 at;
    };
    const Point points[] = {
        {"WP_ROOM_SOUTH", zVECTOR3(0, 0, -200)},     {"WP_ROOM_CENTRE", zVECTOR3(0, 0, 0)},
        {"WP_ROOM_DOOR", zVECTOR3(0, 0, 300)},       {"WP_CORRIDOR", zVECTOR3(0, 0, 800)},
        {"WP_MOUTH", zVECTOR3(0, 0, 1300)},          {"WP_TERRAIN_WEST", zVECTOR3(-600, 0, 1600)},
        {"WP_TERRAIN_EAST", zVECTOR3(600, 0, 1800)},
    };
    std::vector<zCWaypoint*> wps;
    for (const Point& p : points) {
        auto* wp = new zCWaypoint;
        wp->SetName(p.name);
        wp->SetPositionWorld(p.at);
        net->InsertWaypoint(wp);
        wps.push_back(wp);
    }
    for (size_t i = 0; i + 1 < 5; ++i) net->CreateWay(wps[i], wps[i + 1]);
    net->CreateWay(wps[4], wps[5]);
    net->CreateWay(wps[4], wps[6]);
    net->CreateWay(wps[5], wps[6]);
    // A free point beside the terrain's east waypoint, where Bram stands by
    // day: a place one character at a time may take.
    auto* spot = new zCVobSpot;
    Place(world, spot, "FP_STAND_TERRAIN_EAST", zVECTOR3(700, 0, 1700));
    spot->Release();

    for (zCVob* vob :
         std::initializer_list<zCVob*>{torchWest, torchEast, flames[0], flames[1], door, trigger, crate, falling,
                                       figure, sound, musicDefault, musicRoom, fog, reverb, start})
        vob->Release();
    return true;
}

// The interactive objects: in the room a lever that opens the panel door
// on the north wall west of the doorway (a mover of its own), a bench for
// one, and a chest locked by a key and a lock-pick combination, holding a
// healing potion and gold. Each model gives its user a place in front of
// it (the object's -z side).
bool PlaceMobs(zCWorld& world) {
    auto* panel = new zCMover;
    Place(world, panel, "LEVER_DOOR", zVECTOR3(-380, 0, 394));
    panel->SetVisual(zSTRING("DOOR.3DS"));
    panel->SetCollDetDyn(true);
    panel->SetCollDetStat(false);
    zTMov3DKeyframe shut, raised;
    shut.pos = zVECTOR3(-380, 0, 394);
    raised.pos = zVECTOR3(-380, 195, 394);
    panel->SetKeyframes({shut, raised});
    panel->moverBehavior = zMOVER_2STATE_TOGGLE;
    panel->moveSpeed = 0.5f;

    auto* lever = new oCMobSwitch;
    Place(world, lever, "LEVER", zVECTOR3(-200, 0, 250));
    lever->SetVisual(zSTRING("LEVER_DEMO.MDS"));
    lever->SetStoredFocusName("LEVER");
    lever->SetTriggerTarget("LEVER_DOOR");

    auto* bench = new oCMobInter;
    Place(world, bench, "BENCH", zVECTOR3(250, 0, 250));
    bench->SetVisual(zSTRING("BENCH_DEMO.MDS"));
    bench->SetStoredFocusName("BENCH");

    auto* chest = new oCMobContainer;
    Place(world, chest, "CHEST", zVECTOR3(250, 0, 50));
    chest->SetVisual(zSTRING("CHEST_DEMO.MDS"));
    chest->SetStoredFocusName("CHEST");
    chest->SetLocked(true);
    chest->SetKeyInstance("ITKE_STOREROOM");
    chest->SetPickLockStr("LRL");
    chest->SetContains("ITPO_HEALTH:1,ITMI_GOLD:25");

    for (zCVob* vob : std::initializer_list<zCVob*>{panel, lever, bench, chest}) vob->Release();
    return true;
}

// The storeroom door: a door standing free in the room's south-west,
// locked by the storeroom key (no combination), used from either side.
bool PlaceLockedDoor(zCWorld& world) {
    auto* door = new oCMobDoor;
    Place(world, door, "STOREROOM_DOOR", zVECTOR3(-250, 0, -150));
    door->SetVisual(zSTRING("DOOR_DEMO.MDS"));
    door->SetStoredFocusName("DOOR");
    door->SetLocked(true);
    door->SetKeyInstance("ITKE_STOREROOM");
    door->Release();
    return true;
}

// The pond's surface is water: characters swim in it, falling objects sink
// through it, and a torch that goes under it burns out.
void MarkWater(zCMesh& level) {
    for (int i = 0; i < level.GetNumPoly(); ++i) {
        zCMaterial* material = level.Poly(i)->GetMaterial();
        if (material && material->GetObjectName() == "DEMO_WATER") material->SetMatGroup(zMAT_GROUP_WATER);
    }
}

// A keyframed camera in world frames: position keys the game camera passes
// at their times (fixed, and linear motion, so each key is reached exactly
// then, not at a time spread by the path's length) and
// target keys it looks at. When triggered it holds the player, plays once
// and gives the game camera back.
struct CameraKey {
    float time;
    zVECTOR3 at;
};

zCCSCamera* KeyframedCamera(zCWorld& world, const char* name, float totalTime, const std::vector<CameraKey>& path,
                            const std::vector<CameraKey>& targets) {
    auto* camera = new zCCSCamera;
    Place(world, camera, name, path.front().at);
    camera->autoCamPlayerMovable = false;
    camera->autoCamUntriggerOnLastKey = true;
    camera->autoCamUntriggerOnLastKeyDelay = 0;
    const auto add = [&](const CameraKey& spec, bool target) {
        auto* key = new zCCamTrj_KeyFrame;
        key->time = spec.time;
        key->timeIsFixed = true;
        key->motionType = zCAMTRJ_KEY_MOTION_LINEAR;
        key->trafoOSToWS = zMATRIX4::Identity;
        key->trafoOSToWS.SetPosition(spec.at);
        key->originalPose = key->actualPose = key->trafoOSToWS;
        if (target) camera->InsertTargetKey(key);
        else camera->InsertPosKey(key);
        key->Release();
    };
    for (const CameraKey& key : path) add(key, false);
    for (const CameraKey& key : targets) add(key, true);
    // Inserting retimes the keys inserted so far: the authored times are set
    // once all are in (the camera retimes nothing whose last key ends at the
    // total time and whose times are fixed).
    for (size_t i = 0; i < path.size(); ++i) camera->GetPosKey(static_cast<int>(i))->time = path[i].time;
    for (size_t i = 0; i < targets.size(); ++i) camera->GetTargetKey(static_cast<int>(i))->time = targets[i].time;
    camera->totalTime = totalTime;
    return camera;
}

// The level's cameras: the flight through the corridor, started by a trigger
// in the corridor (once, and the player leaving it does not stop the
// flight), which the corridor cutscene plays as its camera role as well;
// the trigger at the corridor's mouth that lets that cutscene start once it
// waits (the player, held during the flight, reaches it after the flight);
// the time demo's flight over the whole level.
bool PlaceCameras(zCWorld& world) {
    // The corridor is 200 wide and high from z 400 to 1200: the path keeps
    // to its middle line, clear of the walls by more than a camera radius.
    zCCSCamera* corridor = KeyframedCamera(world, "CAM_CORRIDOR", 8.0f,
                                           {{0, zVECTOR3(0, 110, 300)},
                                            {3, zVECTOR3(0, 110, 750)},
                                            {6, zVECTOR3(0, 110, 1150)},
                                            {8, zVECTOR3(0, 320, 1700)}},
                                           {{0, zVECTOR3(0, 100, 2600)}});
    auto* cameraTrigger = new zCTrigger;
    Place(world, cameraTrigger, "CAM_CORRIDOR_TRIGGER", zVECTOR3(0, 100, 800));
    cameraTrigger->SetTriggerTarget("CAM_CORRIDOR");
    cameraTrigger->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-100, 0, 700), zVECTOR3(100, 200, 900)));
    cameraTrigger->filterFlags = zCTrigger::zFILTER_ON_TRIGGER | zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC;
    cameraTrigger->flags = zCTrigger::zTRIGGER_START_ENABLED | zCTrigger::zTRIGGER_IS_ENABLED;
    cameraTrigger->numCanBeActivated = 1;

    auto* cutsceneTrigger = new oCCSTrigger;
    Place(world, cutsceneTrigger, "CS_CORRIDOR_TRIGGER", zVECTOR3(0, 100, 1120));
    cutsceneTrigger->SetTriggerTarget("DEMO_CORRIDOR");
    cutsceneTrigger->AssignWorldBBox(zTAlignedBox3D(zVECTOR3(-100, 0, 1050), zVECTOR3(100, 200, 1190)));
    cutsceneTrigger->filterFlags = zCTrigger::zFILTER_ON_TRIGGER | zCTrigger::zFILTER_ON_TOUCH | zCTrigger::zFILTER_PC;

    // The time demo: from the room through the doorway and the corridor,
    // then up over the terrain and round the hills.
    zCCSCamera* timeDemo =
        KeyframedCamera(world, "TIMEDEMO", 12.0f,
                        {{0, zVECTOR3(0, 150, -250)},
                         {2, zVECTOR3(0, 110, 300)},
                         {5, zVECTOR3(0, 110, 1100)},
                         {7, zVECTOR3(0, 400, 1900)},
                         {9.5f, zVECTOR3(900, 900, 2600)},
                         {12, zVECTOR3(-300, 900, 4200)}},
                        {{0, zVECTOR3(0, 100, 600)}, {5, zVECTOR3(0, 100, 2500)}, {12, zVECTOR3(-1000, 300, 3000)}});

    for (zCVob* vob : std::initializer_list<zCVob*>{corridor, cameraTrigger, cutsceneTrigger, timeDemo}) vob->Release();
    return true;
}

// Writes the world as WriteWorldFile does for a compiled world (save mode
// 1), with the header's brief form so that the bytes carry no date.
bool WriteWorld(zCWorld& world, const zSTRING& name, int mode) {
    zworldFile.saveLevelMeshes = 0;
    zworldFile.saveMode = 1;
    zworldFile.writeRoot = world.GetGlobalVobTree();
    zworldFile.writeWaynet = 1;
    zoptions->ChangeDir(DIR_WORLD);
    bool written = false;
    if (zCArchiver* arc = zarcFactory.OpenWriteFile(name, mode, 0, zARC_FLAG_BRIEF_HEADER)) {
        arc->WriteObject(&world);
        arc->Close();
        written = !arc->IsDamaged();
        arc->Release();
    }
    zworldFile.writeRoot = nullptr;
    if (!written) tool::Error("cannot write " + std::string(name.c_str()));
    return written;
}

struct CountVobs : zCVobCallback {
    std::map<std::string, int> byClass;
    // For a class of the game: the engine class a program without the game
    // reads its objects as (the nearest base class of the engine that the
    // class line names: abstract classes are not written there).
    std::map<std::string, std::string> engineClass;
    void HandleVob(zCVob* vob, void*) override {
        if (!vob) return;
        const zCClassDef* def = vob->GetClassDescriptor();
        const std::string name = def->GetClassName().c_str();
        ++byClass[name];
        while (def && (def->GetClassName().c_str()[0] != 'z' || def->IsAbstract())) def = def->GetBaseClassDef();
        if (def && def->GetClassName().c_str() != name) engineClass[name] = def->GetClassName().c_str();
    }
};

bool WriteRecord(zCWorld& world, const std::filesystem::path& file) {
    CountVobs counter;
    world.WalkVobTree(counter, nullptr);
    std::string text;
    text += "# The demo world's objects, as placed by demoworldgen.\n";
    text += "# VOBS <class> <objects of exactly that class in the world file's object tree>\n";
    text += "#   [<the engine class a program without the game reads them as>]\n";
    text += "# WAYPOINTS <count>, WAYS <count>, POLYGONS <level polygons after the compile>\n";
    for (const auto& [name, count] : counter.byClass) {
        text += "VOBS " + name + " " + std::to_string(count);
        if (counter.engineClass.count(name)) text += " " + counter.engineClass[name];
        text += "\n";
    }
    zCWayNet* net = world.GetWayNet();
    text += "WAYPOINTS " + std::to_string(net ? net->GetNumWaypoints() : 0) + "\n";
    text += "WAYS " + std::to_string(net ? net->GetNumWays() : 0) + "\n";
    zCMesh* level = world.GetBspTree()->GetMesh();
    text += "POLYGONS " + std::to_string(level ? level->GetNumPoly() : 0) + "\n";
    return tool::WriteText(file.string(), text);
}

// The files below the data's "_COMPILED" folders: the engine's caches.
std::set<std::filesystem::path> CompiledFiles(const std::filesystem::path& root) {
    std::set<std::filesystem::path> files;
    std::error_code error;
    const std::filesystem::path data = root / "_WORK" / "DATA";
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const std::string path = it->path().string();
        if (path.find("/_COMPILED/") != std::string::npos) files.insert(it->path());
    }
    return files;
}

bool Generate(const std::filesystem::path& root) {
    if (!std::filesystem::is_directory(root / "SYSTEM") ||
        !std::filesystem::is_regular_file(root / "SYSTEM" / "paths.d")) {
        tool::Error(root.string() + " holds no SYSTEM/paths.d: not a data root");
        return false;
    }
    zerr.SetSink(&EchoProblems, nullptr);
    zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
    auto* options = new zCOption();
    options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
    zoptions = options;
    // The objects' meshes load as the game loads them (converted into
    // progressive meshes); the compiled files that this leaves in the data's
    // "_COMPILED" folders are removed again at the end.
    const std::set<std::filesystem::path> cachedBefore = CompiledFiles(root);
    zCRnd_D3D renderer;
    zrenderer = &renderer;
    zCResourceManager manager;
    manager.SetThreading(0);
    zresMan = &manager;
    // Visuals load by name through the classes that read their files.
    zCVisual::InitVisualClasses();
    bool ok = false;
    {
        // The game's world class, so that the game reads the file into its own
        // world; a program without the game reads it as the engine's world.
        auto* world = new oCWorld;
        zCMesh* level = zCMesh::LoadByName("DEMOLEVEL.3DS");
        if (!level) {
            tool::Error("cannot load the level mesh DEMOLEVEL.3DS");
        } else {
            auto* compo = new zCVobLevelCompo;
            MarkWater(*level);
            compo->AssignName("LEVEL");
            world->InsertVob(compo);
            compo->SetVisual(level);
            compo->Release();
            level->Release();
            ok = PlaceObjects(*world) && PlaceCameras(*world) && PlaceMobs(*world) && PlaceLockedDoor(*world);
            if (ok) {
                // Outdoors: the terrain makes the level an outdoor tree.
                world->CompileWorld(1, 1.0f, 1, 0, nullptr);
                ok = world->GetCompiled() == 1;
                if (!ok) tool::Error("the level did not compile");
            }
            if (ok) {
                // Lightmaps for the room (an enclosed place of the outdoor
                // level), vertex light from the sun for the rest.
                world->CalcStaticLight(1, nullptr);
                ok = tool::MakeFolders((root / "_WORK" / "DATA" / "WORLDS").string()) &&
                     WriteWorld(*world, "DEMOLEVEL.VLK", zARC_MODE_BIN_SAFE) &&
                     WriteWorld(*world, "DEMOLEVEL_ASCII.VLK", zARC_MODE_ASCII) &&
                     WriteRecord(*world, root / "_WORK" / "DATA" / "DEMOWORLD.TXT");
            }
        }
        world->Release();
    }
    zCVisual::CleanupVisualClasses();
    zresMan = nullptr;
    zrenderer = nullptr;
    zoptions = nullptr;
    delete options;
    for (const std::filesystem::path& file : CompiledFiles(root)) {
        if (cachedBefore.count(file)) continue;
        std::error_code error;
        std::filesystem::remove(file, error);
    }
    if (ok && faults > 0) tool::Error("the engine reported " + std::to_string(faults) + " fault(s)");
    return ok && faults == 0;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("demoworldgen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    if (line.Arg(0).empty()) return line.UsageError("the root is empty");
    const std::filesystem::path root = std::filesystem::absolute(line.Arg(0));
    return Generate(root) ? tool::kDone : tool::kFailed;
}
