// The head look-at: a combined animation whose two coordinates (0.5/0.5
// straight ahead) move toward the target at a full sweep per 500 ms.
#include "engine/mesh/zModel.h"
#include "engine/world/zVob.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cmath>

namespace {

// Steps toward the target; a rest below a millionth counts as arrived, so
// that a sweep in equal steps ends on the frame that covers it.
float Approach(float from, float to, float step) {
    const float next = from < to ? std::min(from + step, to) : std::max(from - step, to);
    return std::abs(to - next) < 1e-6f ? to : next;
}

}  // namespace

void oCAniCtrl_Human::ReleaseLookTarget() {
    // Gives back the reference taken in LookAtVob. The pointer is cleared afterwards, so a second
    // call does nothing.
    if (lookTargetVob) lookTargetVob->Release();
    lookTargetVob = nullptr;
}

bool oCAniCtrl_Human::ApproachLookAt(float x, float y, int aniId) {
    zCModel* model = Model();
    if (!model || aniId < 0) return false;
    float cx = 0.5f, cy = 0.5f;
    // An animation without coordinates of its own starts from straight ahead.
    if (!model->GetAniBlendCoords(aniId, cx, cy)) cx = cy = 0.5f;
    // True comes only from a call that finds the target already reached; the call that arrives
    // still returns false. The exact comparison works because Approach ends on the target value
    // itself.
    if (cx == x && cy == y) return true;
    // A 25 ms frame moves each coordinate by 0.05, so centre to edge takes ten such frames.
    const float step = FrameMillis() / 500.0f;
    cx = Approach(cx, x, step);
    cy = Approach(cy, y, step);
    if (!model->FindActiveAniInst(aniId)) model->PlayAniById(aniId);
    model->SetAniBlendCoords(aniId, cx, cy);
    // Straight ahead needs no look animation, so it fades out on arrival.
    if (cx == 0.5f && cy == 0.5f) model->BlendOutAniById(aniId);
    return false;
}

void oCAniCtrl_Human::SetLookAtCoords(float x, float y) {
    lookAtX = x;
    lookAtY = y;
    ReleaseLookTarget();
}

void oCAniCtrl_Human::LookAtPos(const zVECTOR3& position) {
    ReleaseLookTarget();
    if (!npc) return;
    float a = 0, e = 0;
    npc->MeasureAnglesToPos(position, a, e);
    // The cast drops the fraction: 89.9 degrees still passes, while 90 is too far to the side and
    // the head goes back to the centre.
    if (std::abs(static_cast<int>(a)) > 89) {
        lookAtX = lookAtY = 0.5f;
        return;
    }
    // An azimuth of 45 degrees gives x = 0.75. An elevation of 30 gives y = 0.25, because the
    // vertical coordinate runs the opposite way.
    lookAtX = std::clamp(a / 180.0f + 0.5f, 0.0f, 1.0f);
    lookAtY = std::clamp(1.0f - (e / 120.0f + 0.5f), 0.0f, 1.0f);
}

void oCAniCtrl_Human::LookAtVob(zCVob* vob) {
    ReleaseLookTarget();
    if (!vob) return;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const zVECTOR3 top((box.mins.x + box.maxs.x) * 0.5f, box.maxs.y, (box.mins.z + box.maxs.z) * 0.5f);
    LookAtPos(top);
    // The target is stored only after LookAtPos, which releases whatever target is set.
    vob->AddReference();
    lookTargetVob = vob;
}

void oCAniCtrl_Human::EndLookAt() {
    lookAtX = lookAtY = 0.5f;
    ReleaseLookTarget();
    if (zCModel* model = Model()) {
        model->BlendOutAniById(ResolveAni("T_QLOOK"));
        model->BlendOutAniById(ResolveAni("S_TLOOK"));
    }
}

void oCAniCtrl_Human::LookAtPosWithAni(const zVECTOR3& position, int aniId, float elevationLimit, float azimuthLimit) {
    if (!npc) return;
    float a = 0, e = 0;
    npc->MeasureAnglesToPos(position, a, e);
    float x = 0.5f, y = 0.5f;
    // The limit spans the whole sweep: with 90, an angle of 45 already reaches the edge, and 45 to
    // 90 are clamped there. Beyond the limit, or with a limit of 0, the axis stays centred.
    if (azimuthLimit > 0.0f && std::abs(static_cast<int>(a)) <= azimuthLimit) x = a / azimuthLimit + 0.5f;
    if (elevationLimit > 0.0f && std::abs(static_cast<int>(e)) <= elevationLimit)
        y = 1.0f - (e / elevationLimit + 0.5f);
    ApproachLookAt(std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f), aniId);
}

void oCAniCtrl_Human::LookAtVobWithAni(zCVob* vob, int aniId, float elevationLimit, float azimuthLimit) {
    if (vob) LookAtPosWithAni(vob->GetWorldPos(), aniId, elevationLimit, azimuthLimit);
}

void oCAniCtrl_Human::StopLookAni(int aniId) {
    if (zCModel* model = Model(); model && aniId >= 0) model->BlendOutAniById(aniId);
}
