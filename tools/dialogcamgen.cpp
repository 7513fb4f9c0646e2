// dialogcamgen: writes the dialogue camera shots "DIALOGCAMS.VLK" (the
// shots A, C, E and M, each from the right and the left) authored around
// a dummy speaker pair, and the "CAMERASTART" camera that marks the pair.
// Deterministic: the same run gives the same bytes.
//
// The shots are stored in the frame of their camera vob, which stands on
// speaker B looking at speaker A (200 units ahead): position keys are
// placed around B's frame, target keys around A's. Heights count from a
// speaker's place, the root of his model at the hips: the demo's people
// stand on their feet 90 below it and look from about 70 above it. Position
// key heights are authored 40 (C shots: 25) below the camera's height; the
// game raises them. Every shot but E (A alone, from his side) sees both
// speakers: A's face past B's head and shoulder.
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "tools/support/tool.h"

#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: dialogcamgen PRESETDIR [SEEDDIR]\n"
    "\n"
    "Writes the dialogue camera shots DIALOGCAMS.VLK into PRESETDIR (created as needed),\n"
    "and with SEEDDIR the fuzz seeds of the keyframed cameras there: the shots in the\n"
    "binary and binary-safe modes (shots_binary, shots_bin_safe) and a running camera\n"
    "with eased ends and object frames in a savegame archive (running_save).\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

struct Shot {
    const char* name;
    std::vector<zVECTOR3> pos;  // position keys, B's frame
    std::vector<zVECTOR3> target;  // target keys, A's frame
    int pathMotion;
};

zCCamTrj_KeyFrame* Key(const zVECTOR3& at, float time, int motion) {
    auto* key = new zCCamTrj_KeyFrame();
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetPosition(at);
    key->trafoOSToWS = m;
    key->originalPose = key->actualPose = m;
    key->time = time;
    key->motionType = motion;
    return key;
}

zCCSCamera* Camera(const Shot& shot) {
    auto* camera = new zCCSCamera();
    camera->SetObjectName(shot.name);
    camera->camTrjFOR = zCAMTRJ_KEY_FOR_OBJECT;
    camera->targetTrjFOR = zCAMTRJ_KEY_FOR_OBJECT;
    camera->totalTime = 10;
    camera->autoCamPlayerMovable = false;
    const float step = shot.pos.size() > 1 ? 10.0f / static_cast<float>(shot.pos.size() - 1) : 0.0f;
    for (size_t i = 0; i < shot.pos.size(); ++i) {
        zCCamTrj_KeyFrame* key = Key(shot.pos[i], step * static_cast<float>(i), shot.pathMotion);
        camera->InsertPosKey(key);
        key->Release();
    }
    for (const zVECTOR3& at : shot.target) {
        zCCamTrj_KeyFrame* key = Key(at, 0, zCAMTRJ_KEY_MOTION_SMOOTH);
        camera->InsertTargetKey(key);
        key->Release();
    }
    return camera;
}

bool WriteCameras(const std::string& path, const std::vector<zCCSCamera*>& cameras, int mode, bool saveGame) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame ? 1 : 0, zARC_FLAG_BRIEF_HEADER);
    if (!arc) return false;
    for (zCCSCamera* camera : cameras) arc->WriteObject("", camera);
    arc->Close();
    arc->Release();
    return tool::WriteFile(path, buffer.GetDataPtr(), buffer.GetUsedBytes());
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("dialogcamgen", kUsage, {}, 1, 2);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const int slow = zCAMTRJ_KEY_MOTION_SLOW;
    const int linear = zCAMTRJ_KEY_MOTION_LINEAR;
    // x right of B, y up, z towards A; target keys: A's frame (z towards B).
    const std::vector<Shot> shots = {
        {"CAMERASTART", {zVECTOR3(0, 0, 0)}, {zVECTOR3(0, 0, 0)}, linear},
        // Over B's shoulder onto A, drifting slowly.
        {"DIALOGCAM_AR", {zVECTOR3(45, 32, -70), zVECTOR3(50, 33, -78)}, {zVECTOR3(0, 65, 0)}, slow},
        {"DIALOGCAM_AL", {zVECTOR3(-45, 32, -70), zVECTOR3(-50, 33, -78)}, {zVECTOR3(0, 65, 0)}, slow},
        // Close on A, just past B's head.
        {"DIALOGCAM_CR", {zVECTOR3(30, 45, -40), zVECTOR3(32, 45, -36)}, {zVECTOR3(0, 66, 0)}, slow},
        {"DIALOGCAM_CL", {zVECTOR3(-30, 45, -40), zVECTOR3(-32, 45, -36)}, {zVECTOR3(0, 66, 0)}, slow},
        // A seen from its own side (the position follows A).
        {"DIALOGCAM_ER", {zVECTOR3(90, 27, 130), zVECTOR3(95, 28, 125)}, {zVECTOR3(0, 62, 0)}, linear},
        {"DIALOGCAM_EL", {zVECTOR3(-90, 27, 130), zVECTOR3(-95, 28, 125)}, {zVECTOR3(0, 62, 0)}, linear},
        // Both speakers from the side, a slow pan.
        {"DIALOGCAM_MR", {zVECTOR3(260, 20, 60), zVECTOR3(255, 22, 140)}, {zVECTOR3(0, 30, 100)}, slow},
        {"DIALOGCAM_ML", {zVECTOR3(-260, 20, 60), zVECTOR3(-255, 22, 140)}, {zVECTOR3(0, 30, 100)}, slow},
    };
    std::vector<zCCSCamera*> cameras;
    for (const Shot& shot : shots) cameras.push_back(Camera(shot));
    bool ok = WriteCameras(line.Arg(0) + "/DIALOGCAMS.VLK", cameras, zARC_MODE_ASCII, false);
    if (line.Args().size() > 1) {
        const std::string seeds = line.Arg(1);
        ok &= WriteCameras(seeds + "/shots_binary", cameras, zARC_MODE_BINARY, false);
        ok &= WriteCameras(seeds + "/shots_bin_safe", cameras, zARC_MODE_BIN_SAFE, false);
        // A camera whose run was saved: object frames, eased ends, a loop.
        zCCSCamera* running = Camera(shots[7]);
        running->SetObjectName("TIMEDEMO");
        running->loopMode = zCAMTRJ_LOOPMODE_PINGPONG;
        running->easeToFirstKey = running->easeFromLastKey = true;
        running->splLerpMode = zSPL_LERP_PATH_ROT_SAMPLES;
        running->GetPosKey(0)->camFOVScale = 0.5f;
        running->GetPosKey(1)->timeScale = 0.0f;
        running->GetPosKey(1)->angleRollDeg = 30.0f;
        ok &= WriteCameras(seeds + "/running_save", {running}, zARC_MODE_ASCII, true);
        running->Release();
    }
    for (zCCSCamera* camera : cameras) camera->Release();
    return ok ? tool::kDone : tool::kFailed;
}
