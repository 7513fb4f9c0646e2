/*
 * Gives the game's world objects their focus highlight, on-screen debug text, free-place searches
 * and a movement AI. Render finds the hero's focus and lets UpdateFocusHighlight set the context
 * before the base class draws. The fade and the last focus are static, so one highlight state is
 * shared by all objects. SearchNpcPos and SearchDropPosition generate candidate places and leave
 * the verdict to IsNpcSpaceFree or IsPlaceFree, which need the object to be in a world.
 */
#include "game/session/oVob.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/ui/zView.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIVobMove.h"
#include "game/items/oMob.h"
#include "game/items/oMobInter.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameOptions.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION_ABSTRACT(oCVob, zCVob, 0, 0)
zCLASS_DEFINITION(oCTouchDamage, zCTouchDamage, 0, 0)

const char* const oCVob::kSoundMaterialNames[kNumSoundMaterials] = {"WOOD",    "STONE", "METAL",
                                                                    "LEATHER", "CLAY",  "GLAS"};
const char* const oCTouchDamage::kDamageTypeNames[kNumDamageTypes] = {"Barrier", "Blunt", "Edge",  "Fire",
                                                                      "Fly",     "Magic", "Point", "Fall"};

// One fade value is enough because only the current focus is ever lit.
float oCVob::s_highlightFade = 0.0f;
zCVob* oCVob::s_lastFocus = nullptr;
std::vector<oCVob*> oCVob::s_debugList;
int oCVob::s_lastSearchCandidates = 0;

namespace {
// Ray-test flag words of the free-place searches.
constexpr int kSpaceRayFlags = 5;
constexpr int kFloorRayFlags = 33;
constexpr int kVobHitFlags = 128;
constexpr int kDropSecondPassFlags = 34;
// A floor further below the start point than this is not found.
constexpr float kFloorRayLength = 1000.0f;
}  // namespace

// Both statics hold plain pointers without a reference, so a dying object has to take itself out
// of them; otherwise the debug display would call into freed memory.
oCVob::~oCVob() {
    auto it = std::find(s_debugList.begin(), s_debugList.end(), this);
    if (it != s_debugList.end()) s_debugList.erase(it);
    if (s_lastFocus == this) s_lastFocus = nullptr;
}

void oCVob::WriteToArchive(zCArchiver& arc) { zCVob::WriteToArchive(arc); }
void oCVob::ReadFromArchive(zCArchiver& arc) { zCVob::ReadFromArchive(arc); }

// ---- focus highlight ------------------------------------------------------------------------------

namespace {

// The melee highlight: asked for by [GAME] highlightMeleeFocus and switched
// on by the focus code.
bool MeleeHighlightOn() { return GameSettings().highlightMeleeFocus >= 2 && oCFocusMode::IsHighlightActive(); }

// NPCs depend on the melee highlight alone, usable objects on their name and user, and anything
// else qualifies.
bool QualifiesForHighlight(oCVob* vob) {
    if (zDYNAMIC_CAST<oCNpc>(vob)) return MeleeHighlightOn();
    if (auto* mob = zDYNAMIC_CAST<oCMOB>(vob)) {
        // Nameless objects and those the player is using show no highlight.
        if (mob->GetFocusName().IsEmpty()) return false;
        auto* inter = zDYNAMIC_CAST<oCMobInter>(vob);
        oCNpc* player = oCGame::GetHero();
        if (inter && player && inter->IsOccupiedBy(player)) return false;
    }
    return true;
}

}  // namespace

// Runs once for each object rendered, but the fade moves on only in the call where `vob` is the
// focus itself. At 20 ms per frame it grows by 0.06, so full strength comes with the 17th frame,
// about a third of a second after the focus changed. Returns whether this object is lit.
bool oCVob::UpdateFocusHighlight(oCVob* vob, zCVob* focus, float frameMillis, bool interactOn,
                                 zTRenderContext& context) {
    // Cleared for every object, so a context that still carries the bit from an earlier one does
    // not light this one too.
    context.flags &= static_cast<uint8_t>(~4u);
    if (focus != s_lastFocus) s_highlightFade = 0.0f;
    bool lit = false;
    if (focus && vob == focus && QualifiesForHighlight(vob) && (interactOn || MeleeHighlightOn())) {
        context.flags &= static_cast<uint8_t>(~2u);
        s_highlightFade = std::clamp(s_highlightFade + 0.003f * frameMillis, 0.0f, 1.0f);
        context.flags |= 4u;
        context.hilightColor = zRGBA{255, 255, 255, static_cast<uint8_t>(std::lround(s_highlightFade * 255.0f))};
        lit = true;
    }
    // Needed when the focus was destroyed: the destructor has already set s_lastFocus to null, so
    // the comparison above sees no change and the old fade would survive.
    if (!focus) s_highlightFade = 0.0f;
    s_lastFocus = focus;
    return lit;
}

int oCVob::Render(zTRenderContext& renderContext) {
    zCVob* focus = nullptr;
    if (oCNpc* hero = oCGame::GetHero()) {
        // A dying or fainted player focuses nothing.
        if (!hero->IsLifeless() && !hero->IsInUnconsciousState()) focus = hero->QueryFocusVob();
    }
    // Must come before the base class's Render, which receives the flags and colour set here.
    UpdateFocusHighlight(this, focus, ztimer.frameMillis, GameSettings().highlightInteractFocus, renderContext);
    return zCVob::Render(renderContext);
}

// ---- debug display ----------------------------------------------------------------------------------

void oCVob::ToggleDebugInfo(oCVob* vob) {
    if (!vob) return;
    auto it = std::find(s_debugList.begin(), s_debugList.end(), vob);
    if (it != s_debugList.end()) s_debugList.erase(it);
    else s_debugList.insert(s_debugList.begin(), vob);
}

void oCVob::ClearDebugList() { s_debugList.clear(); }

void oCVob::ShowAllDebugInfo(zCViewCamera* camera) {
    // Works on a copy, so the loop's iterators stay valid if the list changes during a call.
    const std::vector<oCVob*> list = s_debugList;
    for (oCVob* vob : list) vob->GetDebugText(camera);
}

// GetDebugText prints these from the bottom up, so the first line ends up lowest on the screen.
// The animation and the state lines appear only for objects that have them.
std::vector<zSTRING> oCVob::GetDebugLines() {
    std::vector<zSTRING> lines;
    // The first running animation of layer 1, at its current frame.
    if (auto* model = zDYNAMIC_CAST<zCModel>(GetVisual())) {
        for (int i = 0; i < model->GetNumActiveAnis(); ++i) {
            const zCModelAniInst* running = model->GetActiveAni(i);
            if (!running || !running->ani || running->ani->GetLayer() != 1) continue;
            lines.push_back(running->ani->GetAniName() + " (" + zSTRING(static_cast<int>(running->actFrame)) + ")");
            break;
        }
    }
    lines.push_back(zSTRING("CDS:") + zSTRING(GetCollDetStat() ? 1 : 0) + "  CDD:" + zSTRING(GetCollDetDyn() ? 1 : 0));
    const zCPhysicsBody* body = PeekPhysicsBody();
    const bool gravity = body && body->GetGravityEnabled();
    lines.push_back(zSTRING("PH:") + zSTRING(GetPhysicsEnabled() ? 1 : 0) + "  GR:" + zSTRING(gravity ? 1 : 0));
    zSTRING aiName = "-None-";
    if (zCAIBase* ai = GetAI()) aiName = ai->GetClassDescriptor()->GetClassName();
    // SL shows 1 for sleep mode 0 and 0 for any other mode.
    lines.push_back(zSTRING("SL:") + zSTRING(GetSleepMode() == 0 ? 1 : 0) + "  AI:" + aiName);
    lines.push_back(zSTRING("REF:") + zSTRING(GetRefCtr()));
    if (auto* mob = zDYNAMIC_CAST<oCMobInter>(this))
        lines.push_back(zSTRING("ST:") + zSTRING(mob->GetState()) + " SC:" + mob->GetSchemeName());
    return lines;
}

void oCVob::GetDebugText(zCViewCamera* camera) {
    if (!camera || !zCView::screenView) return;
    zVECTOR3 pos = GetWorldPos();
    const zTAlignedBox3D& box = GetBBox3DWorld();
    // Raises the text's anchor by half the box height, which is the box top when the origin lies
    // in its middle.
    pos.y += (box.maxs.y - box.mins.y) * 0.5f;
    const zVECTOR3 cam = camera->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA) * pos;
    // Nothing is shown for objects behind the camera or 1000 units and more in front of it.
    if (cam.z < 0.0f || cam.z >= 1000.0f) return;
    float sx = 0, sy = 0;
    camera->ProjectToScreen(cam, sx, sy);
    // Screen pixels to the view's virtual units (8192 per side).
    zCView* view = zCView::screenView;
    int px = 0, py = 0, pw = 0, ph = 0;
    view->GetPixelRect(px, py, pw, ph);
    const int width = std::max(1, pw);
    const int height = std::max(1, ph);
    // The text starts 30 pixels left of the projected point. On a view 1024 pixels wide, sx = 542
    // gives 512 * 8192 / 1024 = 4096, the middle. The lower bound of 1 on the size above avoids a
    // division by zero.
    const int x = static_cast<int>((sx - 30.0f) * 8192.0f / static_cast<float>(width));
    int y = static_cast<int>(sy * 8192.0f / static_cast<float>(height));
    // One text line of the screen's font above the last; the screen view
    // prints at once, from virtual units.
    const int lineHeight = view->GetLineHeight();
    for (const zSTRING& line : GetDebugLines()) {
        view->WriteText(x, y, line);
        y -= lineHeight;
        if (y <= 0) break;
    }
}

// ---- places -------------------------------------------------------------------------------------------

bool oCVob::GetFloorPositionAndVob(zVECTOR3& position, zCVob*& floorVob) {
    // Cleared first, so the caller gets null on every failure; null together with a true result
    // means the ray met a polygon without a vob.
    floorVob = nullptr;
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    // The origin's height above the box bottom. An upright object's visual
    // gives it in object space, which stays right while the world box still
    // waits for the visual's next update; without a visual the world box
    // tells. An object without a box yet (an empty box) stands with its
    // origin on the floor.
    zTAlignedBox3D box = GetBBox3DWorld();
    float measured = GetWorldPos().y - box.mins.y;
    if (zCVisual* shape = GetVisual(); shape && shape->HasLocalBBox()) {
        box = shape->GetBounds();
        measured = -box.mins.y;
    }
    // A reversed box or a value that is not finite counts as no offset, which keeps a bad height
    // out of the position.
    const float offset = box.mins.y <= box.maxs.y && std::isfinite(measured) ? measured : 0.0f;
    // The object itself is ignored, or it could find its own body as the floor. `position` changes
    // only after a hit.
    if (!world->RayCastNearestIgnoring(position, zVECTOR3(0, -kFloorRayLength, 0), this, kFloorRayFlags)) return false;
    const zTTraceRayReport& report = world->GetTraceRayReport();
    if (!report.foundPoly && !report.foundVob) return false;
    floorVob = report.foundVob;
    position = report.foundIntersection;
    // Leaves 4 units between box bottom and floor: with the floor at 200 and the origin 90 above
    // the bottom, the origin goes to 294.
    position.y += offset + 4.0f;
    return true;
}

bool oCVob::GetFloorPosition(zVECTOR3& position) {
    zCVob* floorVob = nullptr;
    return GetFloorPositionAndVob(position, floorVob);
}

void oCVob::SetOnFloor(const zVECTOR3& position) {
    zVECTOR3 pos = position;
    // Without a floor in reach the object stays where it is; it is not moved to the given
    // position.
    if (GetFloorPosition(pos)) SetWorldPos(pos);
}

// Tests the place with three rays, one along each axis, that span the object's world box as if its
// origin stood at the candidate. The object itself is not moved. A final ray downwards looks for
// NPCs above or below.
bool oCVob::IsNpcSpaceFree(const zVECTOR3& candidate) {
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    const zTAlignedBox3D& box = GetBBox3DWorld();
    const zVECTOR3 origin = GetWorldPos();
    for (int axis = 0; axis < 3; ++axis) {
        zVECTOR3 start = candidate;
        // With a box from 80 to 120, the origin at 100 and the candidate at 500, the ray starts at
        // 480 and is 40 long.
        start[axis] -= origin[axis] - box.mins[axis];
        zVECTOR3 ray(0, 0, 0);
        ray[axis] = box.maxs[axis] - box.mins[axis];
        std::vector<zCVob*> ignore{this};
        // Vobs that let the ray pass are added to the ignore list; each pass
        // adds one, so the loop ends.
        for (;;) {
            if (!world->RayCastNearest(start, ray, &ignore, kSpaceRayFlags)) break;
            const zTTraceRayReport report = world->GetTraceRayReport();
            if (!report.foundVob && !report.foundPoly) break;
            // Level geometry blocks at once; only vobs get the closer look below.
            if (!report.foundVob) return false;
            zCVob* hit = report.foundVob;
            if (zDYNAMIC_CAST<oCNpc>(hit)) return false;
            zTTraceRayReport own;
            // The world's hit is confirmed by the vob's own ray test. If that misses, the vob is
            // ignored and the ray cast again, since something solid may lie behind it.
            if (hit->IntersectRay(start, ray, kVobHitFlags, own)) return false;
            if (std::find(ignore.begin(), ignore.end(), hit) != ignore.end()) break;
            ignore.push_back(hit);
        }
    }
    // The ray runs from 200 above the candidate to 800 below it. Only an NPC as the nearest hit
    // blocks the place; any other hit is accepted.
    zVECTOR3 top = candidate;
    top.y += 200.0f;
    if (world->RayCastNearestIgnoring(top, zVECTOR3(0, -kFloorRayLength, 0), this, kSpaceRayFlags)) {
        if (zDYNAMIC_CAST<oCNpc>(world->GetTraceRayReport().foundVob)) return false;
    }
    return true;
}

// Puts the object at the candidate for a trial move, then restores its matrix and collision kind
// whatever the outcome. Detection is not restored, so a caller that wants it on must switch it on
// again afterwards.
bool oCVob::IsPlaceFree(const zVECTOR3& candidate) {
    if (!GetHomeWorld()) return false;
    const zTCollObjectKind* kind = GetCollObjectKind();
    SelectCollObjectKind(&zCCollObjectComplex::kind);
    // The engine's trial move tests nothing while detection is off, so the
    // trial runs with it on; afterwards both stay off.
    // The trial is made at the candidate itself: from where the object
    // happens to be (an item out of an inventory still has the place it was
    // made at), the way to the candidate could cross the level.
    const zMATRIX4 was = trafoOSToWS;
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetWorldPos(candidate);
    SetCollDetStat(true);
    SetCollDetDyn(true);
    // The trial gets a copy, so the object's own matrix is not the one handed over.
    zMATRIX4 trial = trafoOSToWS;
    const bool blocked = IsMoveBlocked(&trial);
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetWorldMatrix(was);
    SelectCollObjectKind(kind);
    return !blocked;
}

// Tries the position itself and its eight neighbours, then widens the square, for up to 54
// candidates in six passes. An object 80 by 60 units wide has a growth of 120, so the steps are
// 100, 220 and so on up to 700. `position` changes only on success, and s_lastSearchCandidates
// tells how many places were tried.
bool oCVob::SearchNpcPos(zVECTOR3& position) {
    s_lastSearchCandidates = 0;
    if (!GetHomeWorld()) return false;
    const zTAlignedBox3D& box = GetBBox3DWorld();
    const float grow = 1.5f * std::max(box.maxs.x - box.mins.x, box.maxs.z - box.mins.z);
    const bool isNpc = zDYNAMIC_CAST<oCNpc>(this) != nullptr;
    float dx = 100.0f, dz = 100.0f;
    static const int kSteps[9][2] = {{0, 0}, {0, 1}, {1, 0}, {0, -1}, {-1, 0}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    for (int pass = 0; pass < 6; ++pass) {
        for (const auto& step : kSteps) {
            zVECTOR3 candidate(position.x + step[0] * dx, position.y, position.z + step[1] * dz);
            ++s_lastSearchCandidates;
            bool ok;
            // GetFloorPosition also moves the candidate onto the floor, so the space test and the
            // result use the standing height. Other objects keep the height they were given.
            if (isNpc) ok = GetFloorPosition(candidate) && IsNpcSpaceFree(candidate);
            else ok = IsPlaceFree(candidate);
            if (ok) {
                position = candidate;
                return true;
            }
        }
        dx += grow;
        dz += grow;
    }
    // The failure message ("U: OVOB: SearchNpcPos failed : Not enough space.")
    // is left to the callers; it is not logged here.
    return false;
}

// Looks for a place near `position` that `reference` can reach in a straight line, first along its
// forward direction with 63 candidates, then backwards with 49. This object must already be in a
// world, since IsPlaceFree refuses every place otherwise. `position` stays unchanged on failure.
bool oCVob::SearchDropPosition(zVECTOR3& position, zCVob* reference) {
    if (!reference || !reference->GetHomeWorld()) return false;
    zCWorld* world = reference->GetHomeWorld();
    const zTAlignedBox3D& box = GetBBox3DWorld();
    // Steps are half the box size but at least 10 units, so a tiny or flat object does not test
    // nearly the same spot again and again.
    const float w = std::max(10.0f, (box.maxs.x - box.mins.x) * 0.5f);
    const float d = std::max(10.0f, (box.maxs.z - box.mins.z) * 0.5f);
    zVECTOR3 at = reference->GetForwardDir();
    const zVECTOR3 from = reference->GetWorldPos();
    static const int kOffsets[9] = {0, -1, 1, -2, 2, -3, 3, -4, 4};
    auto tryPass = [&](int offsets, float direction, int flags) {
        for (int i = 0; i < offsets; ++i) {
            // Distance varies fastest: all seven steps, starting at 0, are tried for one sideways
            // offset before the next, and the offsets move outwards from the middle along the
            // world's x axis.
            for (int k = 0; k < 7; ++k) {
                zVECTOR3 candidate = position;
                candidate.x += kOffsets[i] * w;
                candidate += at * (direction * d * static_cast<float>(k));
                // The line from the reference must be clear as well, or the object could land
                // behind a wall. The cheaper ray goes first and spares the trial move when it
                // hits.
                const bool rayHit = world->RayCastNearestIgnoring(from, candidate - from, reference, flags) != 0;
                if (!rayHit && IsPlaceFree(candidate)) {
                    position = candidate;
                    return true;
                }
            }
        }
        return false;
    };
    if (tryPass(9, 1.0f, 0)) return true;
    return tryPass(7, -1.0f, kDropSecondPassFlags);
}

// ---- moving AI ----------------------------------------------------------------------------------------

oCAIVobMove* oCVob::GetMoveAI() {
    // An AI of the right class is reused, so repeated calls return the same object.
    if (auto* own = zDYNAMIC_CAST<oCAIVobMove>(GetAI())) return own;
    auto* ai = new oCAIVobMove();
    AttachAI(ai);
    // Gives up the reference from creation after attaching, which leaves the AI to the vob; the
    // caller gets a borrowed pointer and must not release it.
    ai->Release();
    return ai;
}

// ---- touch damage -----------------------------------------------------------------------------------

const char* oCTouchDamage::DamageTypeChoices(int index) const {
    // An index outside the table gives null, so a caller can count up from 0 until the names end.
    return index >= 0 && index < kNumDamageTypes ? kDamageTypeNames[index] : nullptr;
}
