// vobseedgen: writes archives of the level designer's objects (triggers,
// movers, trigger lists, relays, zones, sound objects, music zones, touch, animation and effect objects) in every archive mode, as world files and
// as savegames, for fuzz seeds. Deterministic: the same build writes the
// same bytes.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zMover.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zVobSound.h"
#include "engine/world/zZone.h"
#include "game/session/oZoneMusic.h"
#include "tools/support/tool.h"

#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: vobseedgen OUTDIR\n"
    "\n"
    "Writes archives of the level designer's objects into OUTDIR (created as\n"
    "needed), in every archive mode as world and as savegame:\n"
    "binary_world, binary_save, ascii_world, ... binsafe_save.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

// Returns one new object of each class below, and the caller has to Release each of them. main
// writes the list from front to back into each archive, so inserting or reordering entries changes
// the bytes of all eight files.
std::vector<zCObject*> MakeObjects() {
    std::vector<zCObject*> objects;
    auto* trigger = new zCTrigger();
    trigger->SetTriggerTarget("DOOR");
    trigger->numCanBeActivated = 3;
    trigger->fireDelaySec = 1.5f;
    trigger->respondToVobName = "KEY";
    objects.push_back(trigger);
    auto* mover = new zCMover();
    mover->SetTriggerTarget("DONE");
    // Three keyframes for the mover: a stays as constructed, b shifts 300 along x, and c keeps
    // that shift, adds 200 along y and turns as well.
    zTMov3DKeyframe a, b, c;
    b.pos = zVECTOR3(300, 0, 0);
    c.pos = zVECTOR3(300, 200, 0);
    // The components already have unit length (0.6 * 0.6 + 0.8 * 0.8 = 0.36 + 0.64 = 1), so this
    // is a valid rotation without normalising. Keep that when changing the numbers.
    c.quat = zQUATERNION(0, 0.6f, 0, 0.8f);
    mover->SetKeyframes({a, b, c});
    mover->moverBehavior = zMOVER_NSTATE_LOOP;
    mover->sfxMoving = "MOVING.WAV";
    objects.push_back(mover);
    auto* list = new zCTriggerList();
    // Slot 1 is skipped on purpose of coverage: the archive then holds a used slot after an
    // untouched one, with a delay set only for slot 2.
    list->targets[0] = "A";
    list->targets[2] = "C";
    list->fireDelays[2] = 2.0f;
    objects.push_back(list);
    auto* master = new zCCodeMaster();
    master->slaveVobName[0] = "S1";
    master->slaveVobName[1] = "S2";
    master->flags = zCCodeMaster::zORDER_RELEVANT;
    objects.push_back(master);
    auto* teleport = new zCTriggerTeleport();
    teleport->sfxTeleport = "BEAM.WAV";
    objects.push_back(teleport);
    // Objects pushed without further settings are archived with the values their constructors give
    // them.
    objects.push_back(new zCTriggerWorldStart());
    objects.push_back(new zCMessageFilter());
    objects.push_back(new zCMoverControler());
    objects.push_back(new zCTriggerUntouch());
    auto* fog = new zCZoneZFog();
    fog->fogRangeCenter = 1200.0f;
    fog->overrideColor = 1;
    objects.push_back(fog);
    objects.push_back(new zCZoneZFogDefault());
    objects.push_back(new zCZoneVobFarPlane());
    objects.push_back(new zCZoneVobFarPlaneDefault());
    auto* reverb = new zCZoneReverb();
    reverb->reverbPreset = 8;
    objects.push_back(reverb);
    objects.push_back(new zCZoneReverbDefault());
    auto* sound = new zCVobSound();
    sound->sndName = "WIND.WAV";
    sound->sndMode = zCVobSound::zSND_MODE_RANDOM;
    sound->sndVolType = zCVobSound::zSND_VOLTYPE_ELLIPSOID;
    sound->sndObstruction = 1;
    objects.push_back(sound);
    auto* daytime = new zCVobSoundDaytime();
    daytime->sndName = "BIRDS";
    daytime->sndName2 = "CRICKETS";
    // The start value is larger than the end value, so the archived interval has its ends in
    // descending order.
    daytime->sndStartTime = 22.0f;
    daytime->sndEndTime = 2.0f;
    objects.push_back(daytime);
    auto* music = new oCZoneMusic();
    music->SetObjectName("AB_ZONE_HARBOUR");
    music->priority = 3;
    music->ellipsoid = 1;
    objects.push_back(music);
    objects.push_back(new oCZoneMusicDefault());
    auto* damage = new zCTouchDamage();
    damage->damage = 10.0f;
    damage->damageRepeatDelaySec = 0.5f;
    damage->damageCollType = zCTouchDamage::zDAMAGE_COLL_POINT;
    objects.push_back(damage);
    auto* touchSound = new zCTouchAnimateSound();
    touchSound->sfxTouch = "ROCKS.WAV";
    objects.push_back(touchSound);
    objects.push_back(new zCVobAnimate());
    auto* flare = new zCVobLensFlare();
    flare->SetLensFlareName("SUN");
    objects.push_back(flare);
    auto* quake = new zCEarthquake();
    // The field takes the square of the radius: 90000 is a radius of 300.
    quake->radiusSquared = 90000.0f;
    objects.push_back(quake);
    auto* pfx = new zCPFXControler();
    pfx->pfxName = "FIRE";
    objects.push_back(pfx);
    auto* screen = new zCVobScreenFX();
    screen->blend.active = 1;
    screen->blend.weight = 0.5f;
    screen->blend.velocity = 0.0005f;
    screen->fovMorph.parameter = 60.0f;
    objects.push_back(screen);
    return objects;
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("vobseedgen", kUsage, {}, 1, 1);
    // kDone is 0, so the test has to include zero; otherwise the run would go on after --help.
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0);
    std::vector<zCObject*> objects = MakeObjects();
    // The loop index picks the name here and is also passed to OpenWriteBuffer as the mode, so
    // this order has to match the archiver's mode numbers. A swapped pair would still write every
    // file, but under the wrong names.
    const char* modeNames[] = {"binary", "ascii", "props", "binsafe"};
    // Remembers a failed write while the loop goes on, so one bad file does not keep the others
    // from being written.
    int status = tool::kDone;
    for (int mode = 0; mode < 4; ++mode) {
        for (int saveGame = 0; saveGame < 2; ++saveGame) {
            // A fresh buffer for each of the 4 x 2 combinations, so no bytes carry over. It is
            // declared before the archiver that writes into it and outlives it.
            zCBuffer buffer;
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame);
            // Unlike a failed write, a mode that cannot be opened ends the run at once; files from
            // earlier rounds stay in the folder.
            if (!arc) return tool::kFailed;
            for (zCObject* object : objects) arc->WriteObject(object);
            // The archive is finished before the buffer's pointer and size are read below.
            arc->Close();
            arc->Release();
            // Mode 3 with saveGame 1, for example, gives OUTDIR/binsafe_save, without an
            // extension.
            const std::string path = dir + "/" + modeNames[mode] + (saveGame ? "_save" : "_world");
            if (!tool::WriteFile(path, buffer.GetDataPtr(), buffer.GetUsedBytes())) status = tool::kFailed;
        }
    }
    // Only after the last round, because all eight archives are written from these same objects.
    for (zCObject* object : objects) object->Release();
    return status;
}
