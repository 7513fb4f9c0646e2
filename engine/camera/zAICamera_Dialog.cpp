// Dialogue shots: keyframed cameras authored around a dummy pair of
// speakers ("DIALOGCAMS.VLK"), copied onto the two real partners of a
// conversation, chosen by name, chance and visibility, and played in the
// world for the shot time.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zRand.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <utility>

// Turns authored camera presets into a running shot for two conversation partners.
// ReadDialogPresets fills the shared preset list, and PlaceDialogShot copies every preset onto the
// partners, picks one copy by name, chance and free line of sight, and plays it in the camera's
// world as dialogCam. The presets themselves are never played or moved by a shot. Choices depend
// on state kept between calls: shotCounter, shotFlag, sideFlag, identicalListCount and the last
// shot's name, which InitDialogShotState resets. Each camera, preset or copy, must lose its keys
// before its last reference is released.
int (*zCAICamera::s_dialogRandom)() = nullptr;

namespace {

const char kPresetFile[] = "DIALOGCAMS.VLK";

bool Contains(const zSTRING& text, const char* part) { return text.FindText(part) >= 0; }

// The factor is 1 / 32767, so 0 gives 0, 16384 about 0.5 and 32767 about 1. A function set in
// s_dialogRandom replaces zRand, which makes the choice of shots repeatable.
float Random01() {
    const int r = zCAICamera::s_dialogRandom ? zCAICamera::s_dialogRandom() : zRand();
    return static_cast<float>(r) * 0.000030518509f;
}

float BoxVolume(zCVob* vob) {
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const zVECTOR3 size = box.maxs - box.mins;
    return std::fabs(size.x * size.y * size.z);
}

// Two equal points have no direction, so the z axis is returned instead of dividing by zero.
zVECTOR3 UnitFromTo(const zVECTOR3& from, const zVECTOR3& to) {
    zVECTOR3 d = to - from;
    const float length = d.Length();
    return length > 0.0f ? d / length : zVECTOR3(0, 0, 1);
}

// Keys refer back to their camera, so releasing the camera alone would leave both alive. Removal
// runs from the last key down because the list shrinks with each call.
void DropKeys(zCCSCamera* camera) {
    for (int i = camera->GetNumPosKeys() - 1; i >= 0; --i) camera->RemovePosKey(camera->GetPosKey(i));
    for (int i = camera->GetNumTargetKeys() - 1; i >= 0; --i) camera->RemoveTargetKey(camera->GetTargetKey(i));
}

// Writes the presets as an ASCII archive beside the file and lets it take
// the file's place only when it was written whole.
bool WritePresets(const zSTRING& path, const zCArray<zCCSCamera*>& presets) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0);
    if (!arc) return false;
    for (zCCSCamera* preset : presets) arc->WriteObject("", preset);
    arc->Close();
    arc->Release();
    zFILE* temp = zCreateFileBeside(path);
    if (!temp) {
        zERR_FAULT(zSTRING("C: dialogue cameras not converted: cannot write beside ") + path);
        return false;
    }
    const int size = static_cast<int>(buffer.GetUsedBytes());
    // An empty buffer counts as written, since there is nothing to write; a short write passes
    // false on and the old file stays.
    const bool written = size == 0 || temp->Write(buffer.GetDataPtr(), size) == size;
    return zReplaceWithFile(temp, path, written);
}

}  // namespace

// ---- presets ------------------------------------------------------------------------------------

// The list is never destroyed: the presets go with the camera system's
// clean-up. A program that ends without it (the fast exit) must not have the
// list's storage freed under them, which would leave the presets, and their
// keys that point back at them, held by nothing.
zCArray<zCCSCamera*>& zCAICamera::DialogPresets() {
    static auto* const presets = new zCArray<zCCSCamera*>();
    return *presets;
}

// The list itself stays usable afterwards, so the presets can be read again.
void zCAICamera::ReleaseDialogPresets() {
    for (zCCSCamera* preset : DialogPresets()) {
        DropKeys(preset);
        preset->Release();
    }
    DialogPresets().EmptyList();
}

void zCAICamera::ReadDialogPresets() {
    // The old presets go first, so reading again replaces them instead of adding duplicates; if
    // the file is missing the list stays empty.
    ReleaseDialogPresets();
    const zSTRING dir = zoptions ? zoptions->GetDirectoryText(DIR_PRESETS) : zSTRING();
    const zSTRING path = dir + kPresetFile;
    zCArchiver* arc = zarcFactory.OpenReadFile(path);
    if (!arc) {
        // Dialogues then run without shots.
        zERR_FAULT("C: Dialogcam Preset File is not present!");
        return;
    }
    ReadDialogPresetArchive(*arc);
    arc->Close();
    arc->Release();
    // Conversion comes before the keys are raised, so the file keeps the authored heights. In the
    // other order each conversion would add the rise once more.
    if (zoptions && zoptions->HasCommandLineSwitch("CONVERTDIALOGCAMS") && !WritePresets(path, DialogPresets())) return;
    RaiseDialogPresetKeys();
}

// Adds to the stored heights, so it must run just once per reading. A position key at height 150
// goes to 175 in DIALOGCAM_CR, whose name contains "_C", and to 190 in DIALOGCAM_AR. Target keys
// keep their height.
void zCAICamera::RaiseDialogPresetKeys() {
    // The keys stand higher than authored: the camera looks from eye height.
    for (int p = DialogPresets().GetNum() - 1; p >= 0; --p) {
        zCCSCamera* preset = DialogPresets()[p];
        const float rise = Contains(preset->GetObjectName(), "_C") ? 25.0f : 40.0f;
        for (int k = preset->GetNumPosKeys() - 1; k >= 0; --k) {
            zCCamTrj_KeyFrame* key = preset->GetPosKey(k);
            key->originalPose.m[1][3] += rise;
            key->trafoOSToWS.m[1][3] += rise;
            key->actualPose = key->originalPose;
        }
    }
}

// The list takes over the reference that ReadObject returns; objects that are not kept are
// released here. Returns the number of presets added, and stops early when no object can be read.
int zCAICamera::ReadDialogPresetArchive(zCArchiver& arc) {
    int added = 0;
    while (!arc.EndOfArchive()) {
        zCObject* object = arc.ReadObject(nullptr);
        if (!object) break;
        auto* camera = zDYNAMIC_CAST<zCCSCamera>(object);
        if (!camera) {
            zERR_WARNING(zSTRING("C: ") + kPresetFile + ": an object that is no keyframed camera was dropped");
            object->Release();
            continue;
        }
        if (camera->GetObjectName() == "CAMERASTART") {
            DropKeys(camera);
            camera->Release();
            continue;
        }
        DialogPresets().Append(camera);
        ++added;
    }
    return added;
}

// Names must match exactly, and the first of several equal names wins. The caller gets no
// reference of its own.
zCCSCamera* zCAICamera::FindDialogPreset(const zSTRING& name, const zCArray<zCCSCamera*>& list) {
    for (zCCSCamera* camera : list)
        if (camera && camera->GetObjectName() == name) return camera;
    return nullptr;
}

// ---- shots --------------------------------------------------------------------------------------------

void zCAICamera::InitDialogShotState() {
    dialogShotTime = 10.0f;
    identicalListCount = 0;
    shotCounter = previousShotCounter = 0;
    sideFlag = shotFlag = 0;
    dialogShotName.clear();
}

// Every position key needs a free line to partner A, so one blocked key rejects the shot. A null
// camera counts as blocked, which lets callers pass the result of a failed name lookup; without a
// search or a partner nothing can be tested and the shot passes.
bool zCAICamera::IsDialogShotFree(zCCSCamera* camera) {
    if (!camera) return false;
    if (!search || !dialogPartnerA) return true;
    const zVECTOR3 partner = dialogPartnerA->GetWorldPos();
    for (int i = 0; i < camera->GetNumPosKeys(); ++i)
        if (!search->IsLineFree(camera->GetPosKey(i)->trafoOSToWS.GetPosition(), partner)) return false;
    return true;
}

void zCAICamera::ReleaseDialogCam() {
    zCCSCamera* camera = dialogCam;
    if (!camera) return;
    // Cleared before the detach and release, so code reached from them finds no shot in dialogCam.
    dialogCam = nullptr;
    zCWorld* home = cameraVob ? cameraVob->GetHomeWorld() : nullptr;
    if (home && camera->GetHomeWorld() == home) home->DetachVob(camera);
    DropKeys(camera);
    camera->Release();
}

void zCAICamera::PlaceDialogShot(bool newDialog) {
    // Two partners make a shot; fewer, or a missing one, make none.
    if (targetList.size() < 2 || !targetList[0] || !targetList[1]) return;
    zCVob* a = targetList[0];
    zCVob* b = targetList[1];
    // Partners at the same place give no direction to align the shot with. This and the check
    // above return before the counter moves, and the running shot goes on.
    if (a->GetWorldPos() == b->GetWorldPos()) return;
    ++shotCounter;
    // The limit is the volume of a cube with edges of 700 units. A partner above it rules out the
    // C shots.
    const bool big = BoxVolume(a) > 3.43e8f || BoxVolume(b) > 3.43e8f;
    if (newDialog) {
        if (a->CharacterKind() == 1) {
            std::swap(a, b);
            shotFlag = 1;
        }
    } else if (shotFlag) {
        // Holds the opening shot after a swap. Counting from 0, the opening is call 1, call 2
        // returns here, and call 3 clears the flag and chooses anew.
        if (shotCounter <= 2) return;
        shotFlag = 0;
    }
    dialogPartnerA = a;
    dialogPartnerB = b;
    const zVECTOR3 posA = a->GetWorldPos();
    const zVECTOR3 posB = b->GetWorldPos();
    const zMATRIX4 frameB = LookAlongMatrix(posB, UnitFromTo(posB, posA));
    const zMATRIX4 frameA = LookAlongMatrix(posA, UnitFromTo(posA, posB));

    // Every preset copied onto the partners.
    zCArray<zCCSCamera*> candidates;
    for (zCCSCamera* preset : DialogPresets()) {
        auto* copy = zDYNAMIC_CAST<zCCSCamera>(preset->CreateCopy());
        if (!copy) continue;
        // Read right to left, the products below take a key from its authored place into the
        // preset's own frame and from there to a partner. Position keys land in B's frame, facing
        // A, and target keys in A's frame, facing B.
        const zMATRIX4 toLocal = copy->trafoOSToWS.InverseRigid();
        for (int i = 0; i < copy->GetNumPosKeys(); ++i) {
            zCCamTrj_KeyFrame* key = copy->GetPosKey(i);
            key->trafoOSToWS = frameB * toLocal * key->trafoOSToWS;
        }
        for (int i = 0; i < copy->GetNumTargetKeys(); ++i) {
            zCCamTrj_KeyFrame* key = copy->GetTargetKey(i);
            key->trafoOSToWS = frameA * toLocal * key->trafoOSToWS;
        }
        const zSTRING& name = copy->GetObjectName();
        zCVob* posRef = b;
        zCVob* targetRef = a;
        // A and C shots take their position from b and their target from a. E shots use a for
        // both, and the remaining names use b for both.
        if (!Contains(name, "DIALOGCAM_A") && !Contains(name, "DIALOGCAM_C")) {
            if (Contains(name, "DIALOGCAM_E")) posRef = a;
            else targetRef = b;
        }
        for (const auto& [type, vob] :
             {std::pair<uint16_t, zCVob*>{zCCSCamera_EventMsgActivate::EV_SETPOSREFERENCE, posRef},
              {zCCSCamera_EventMsgActivate::EV_SETTARGETREFERENCE, targetRef}}) {
            auto* message = new zCCSCamera_EventMsgActivate(type);
            message->SetReferencedVob(vob);
            copy->HandleEventMessage(message, nullptr);
            message->Release();
        }
        candidates.Append(copy);
    }

    // The choice.
    auto named = [&](const zSTRING& name) { return FindDialogPreset(name, candidates); };
    auto freeShot = [&](const zSTRING& name) -> zCCSCamera* {
        zCCSCamera* camera = named(name);
        return IsDialogShotFree(camera) ? camera : nullptr;
    };
    const zVECTOR3 d = posA - posB;
    const float distance = d.Length();
    zCCSCamera* chosen = nullptr;
    if (newDialog) {
        float axes[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
        std::sort(axes, axes + 3);
        // Estimates the length from the sorted axes: 300, 0 and 400 give 375 + 112.5 = 487.5,
        // where the true length is 500.
        const float approx = axes[2] * 15.0f / 16.0f + (axes[0] + axes[1]) * 3.0f / 8.0f;
        // Both draws must succeed, about 1.5 percent of the time. The second number is drawn only
        // after the first succeeds, so the order of these tests changes the random sequence.
        if (Random01() < 0.3f && Random01() < 0.05f && approx < 2000.0f) {
            chosen = freeShot("DIALOGCAM_MR");
            if (!chosen) chosen = freeShot("DIALOGCAM_ML");
        }
        if (!chosen && !big) {
            chosen = freeShot("DIALOGCAM_CR");
            if (!chosen) chosen = freeShot("DIALOGCAM_CL");
        }
        if (!chosen) chosen = freeShot("DIALOGCAM_AR");
        if (!chosen) chosen = freeShot("DIALOGCAM_AL");
        // The last resort skips the line test, so a new dialogue gets a shot even when all views
        // are blocked, provided this preset exists.
        if (!chosen) chosen = named("DIALOGCAM_AR");
    } else if (identicalListCount < 2 || big) {
        // sideFlag is 0 after a shot whose name ends in R, so the next one here is an L shot, and
        // the sides alternate.
        const zSTRING side = sideFlag ? "R" : "L";
        if (Random01() < 0.3f) {
            if (Random01() < 0.05f) chosen = freeShot("DIALOGCAM_M" + side);
            if (!chosen && !big) chosen = freeShot("DIALOGCAM_C" + side);
        }
        if (!chosen) chosen = freeShot("DIALOGCAM_A" + side);
        if (!chosen && distance > 200.0f) chosen = freeShot("DIALOGCAM_E" + side);
        if (!chosen) chosen = named("DIALOGCAM_A" + side);
    } else {
        // The letters are swapped against the branch above, so an E shot stays on the side of the
        // last shot. If none is picked, chosen stays null and the running shot ends below without
        // a successor.
        const zSTRING side = sideFlag ? "L" : "R";
        if ((Contains(dialogShotName, "DIALOGCAM_A") || Contains(dialogShotName, "DIALOGCAM_C")) &&
            Random01() <= 0.3f && distance > 200.0f)
            chosen = freeShot("DIALOGCAM_E" + side);
    }

    ReleaseDialogCam();
    for (int i = candidates.GetNum() - 1; i >= 0; --i) {
        // The chosen copy keeps the reference made by CreateCopy, which dialogCam takes over; the
        // other copies are freed here.
        if (candidates[i] == chosen) continue;
        DropKeys(candidates[i]);
        candidates[i]->Release();
    }
    candidates.EmptyList();
    // The partners are needed only for the line tests above; clearing them leaves no pointers to
    // vobs that may go away.
    dialogPartnerA = dialogPartnerB = nullptr;
    if (!chosen) return;

    dialogCam = chosen;  // the copy's reference
    const zSTRING& name = chosen->GetObjectName();
    sideFlag = name.length() > 0 && name[name.length() - 1] == 'R' ? 0 : 1;
    chosen->ignoreFORVobRotCam = true;
    chosen->ignoreFORVobRotTarget = true;
    chosen->adaptToSurroundings = true;
    // The key matrices were overwritten directly above, so the poses must be refreshed before the
    // shot plays.
    chosen->RefreshKeyPoses();
    if (zCWorld* home = cameraVob ? cameraVob->GetHomeWorld() : nullptr) home->InsertVob(chosen);
    chosen->ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY);
    chosen->PutToSleep(false);
    auto* play = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_PLAY);
    // Scaled by a thousandth: a shot time of 5000 is sent as 5.
    play->time = dialogShotTime * 0.001f;
    chosen->HandleEventMessage(play, nullptr);
    dialogShotName = name;
    play->Release();
}
