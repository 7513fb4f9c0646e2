/*
 * Builds lightning strips that run along the edges of a dome mesh, and draws them with a flash and
 * a sound. InitWithMesh turns the mesh into neighbour lists and four groups of high start
 * vertices. Each frame Render may call Shoot for a free quadrant; StartThunder then walks from
 * neighbour to neighbour to fill a strip, and UpdateThunder shows it until it ends and frees the
 * quadrant. The sky controller owns the barrier, runs Init once before the first drawing and calls
 * Render only while its weather conditions hold. Shot times, the init flag and the flash flag are
 * static and so shared between barriers.
 */
#include "engine/sky/oBarrier.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zSkyDraw.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION(oCSkyControler_Barrier, zCSkyControler_Outdoor, 0, 0);

// Time of the last shot in each quadrant, on the clock of ztimer.totalMillis. ResetProcessState
// repeats these start values, so change both together.
float oCBarrier::s_lastShot[4] = {4000, 200, 6000, 10000};
int oCBarrier::s_lightningFlash = 0;
bool oCBarrier::s_initDone = false;

namespace {

// The point the strips lean toward, below the dome's crown.
const zVECTOR3 kDomeCentre(-5008.4f, -10500.0f, -5597.02f);
// InitWithMesh compares vertex coordinates with these two for exact equality to find the top
// vertex, so they must match the mesh to the last bit.
constexpr float kCrownX = -5008.4f;
constexpr float kCrownZ = -5597.02f;
// Milliseconds that must pass between two shots of one quadrant. With the start values of
// s_lastShot, the quadrants become free after 20000, 12200, 34000 and 14000 ms.
constexpr float kMinInterval[4] = {16000, 12000, 28000, 4000};

// The upper end is included: a zRand result of 32767 gives exactly 1.
float Unit() { return static_cast<float>(zRand()) / 32767.0f; }

}  // namespace

// Clearing s_initDone makes the next RenderBeforeWorld load the dome again.
void oCBarrier::ResetProcessState() {
    const float first[4] = {4000, 200, 6000, 10000};
    std::copy(std::begin(first), std::end(first), std::begin(s_lastShot));
    s_initDone = false;
    s_lightningFlash = 0;
}

// ---- thunder records --------------------------------------------------------------------

oTThunder::~oTThunder() { Clear(); }

// Resetting a branch runs its destructor, which clears that record in turn. The barrier's busy
// flag and thunder count are not touched here; UpdateThunder settles them before it calls this.
void oTThunder::Clear() {
    if (strip) strip->Release();
    strip = nullptr;
    for (auto& b : branches) b.reset();
    numBranches = 0;
    for (float& f : branchStart) f = 0;
    startPos = zVECTOR3(0, 0, 0);
    numSegments = 0;
    active = 0;
    visibleStart = visibleEnd = 0;
    isBranch = 0;
    quadrant = 0;
}

// ---- the barrier ------------------------------------------------------------------------

oCBarrier::oCBarrier() {
    // The flash at a strip's start: an additive 4000 x 4000 square.
    flashMesh = zCMesh::MakeQuad(true);
    auto* material = new zCMaterial();
    material->AssignTexture(zCTexture::LoadByName("unsun5.tga", 0));
    if (zCTexture* t = material->GetTexture()) t->Release();  // the material holds its own
    zRGBA c = material->GetColor();
    c.alpha = 100;
    material->SetColor(c);
    material->SetAlphaBlendFunc(zRND_ALPHA_FUNC_ADD);
    flashMesh->SetMaterial(material);
    material->Release();
}

oCBarrier::~oCBarrier() {
    for (oTThunder& t : thunders) t.Clear();
    for (zCSoundFX*& s : shotSound) {
        if (s) s->Release();
        s = nullptr;
    }
    if (mesh) mesh->Release();
    mesh = nullptr;
    if (flashMesh) flashMesh->Release();
    flashMesh = nullptr;
}

// InitWithMesh takes its own reference, so the one from loading is dropped here. When loading
// fails, mesh stays as it was, and with none Render does nothing.
void oCBarrier::Init() {
    // Without the merge step: the lightning walks the dome's triangles.
    zCMesh* dome = zCMesh::LoadByName("magicfrontier_out.3ds", true);
    if (!dome) return;
    InitWithMesh(dome);
    dome->Release();
}

// Drops the old mesh and the data derived from it before looking at the new one, so a null or
// refused dome leaves the barrier without a mesh. The polygon check runs before a reference is
// taken, which leaves nothing to undo on refusal.
bool oCBarrier::InitWithMesh(zCMesh* dome) {
    if (mesh) mesh->Release();
    mesh = nullptr;
    links.clear();
    vertices.clear();
    quadrantCount = {};
    topVertex = -1;
    if (!dome) return false;
    for (int i = 0; i < dome->GetNumPoly(); ++i) {
        if (dome->Poly(i)->GetNumVertices() != 3) {
            zERR_FAULT("C: barrier: the dome mesh has a polygon with " + zSTRING(dome->Poly(i)->GetNumVertices()) +
                       " corners; only triangles are used: the barrier is off");
            return false;
        }
    }
    dome->AddReference();
    mesh = dome;
    numVertices = dome->GetNumVert();
    numPolygons = dome->GetNumPoly();
    links.assign(static_cast<size_t>(numVertices), VertexLinks());
    vertices.resize(static_cast<size_t>(numVertices));
    for (int v = 0; v < numVertices; ++v) vertices[static_cast<size_t>(v)] = dome->Vertex(v)->position;
    // Vertex indices of the polygon corners.
    std::vector<std::pair<const zCPolyVertex*, int>> index;
    index.reserve(static_cast<size_t>(numVertices));
    for (int v = 0; v < numVertices; ++v) index.emplace_back(dome->Vertex(v), v);
    // Sorted by address so that each polygon corner can be turned into its vertex index by binary
    // search.
    std::sort(index.begin(), index.end());
    const auto indexOf = [&](const zCPolyVertex* p) {
        // Real indices start at 0, so the pair with -1 sorts just before the entry for p and
        // lower_bound lands on that entry if it exists.
        auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(p, -1));
        return it != index.end() && it->first == p ? it->second : -1;
    };
    for (int i = 0; i < numPolygons; ++i) {
        zCPolygon* poly = dome->Poly(i);
        int corner[3];
        for (int k = 0; k < 3; ++k) corner[k] = indexOf(poly->GetPolyVertex(k));
        for (int k = 0; k < 3; ++k) {
            if (corner[k] < 0) continue;
            VertexLinks& l = links[static_cast<size_t>(corner[k])];
            if (static_cast<int>(l.polys.size()) < kMaxVertexPolys) l.polys.push_back(i);
            for (int m = 0; m < 3; ++m) {
                const int n = corner[m];
                if (m == k || n < 0) continue;
                // Triangles that share an edge would list the same neighbour twice. For (0,1,2)
                // and (0,2,3), vertex 0 ends up with 1, 2 and 3.
                if (std::find(l.neighbours.begin(), l.neighbours.end(), n) != l.neighbours.end()) continue;
                if (static_cast<int>(l.neighbours.size()) < kMaxNeighbours) l.neighbours.push_back(n);
            }
        }
    }
    for (int v = 0; v < numVertices; ++v) {
        const zVECTOR3& p = vertices[static_cast<size_t>(v)];
        if (p.x == kCrownX && p.z == kCrownZ) topVertex = v;
        if (p.y <= 35000.0f) continue;
        // Only vertices above 35000 get this far and can start a strip. The crown itself and two
        // of the dividing lines match no case and stay out; a vertex with x equal to kCrownX and a
        // smaller z goes to group 0.
        int q = -1;
        if (p.x <= kCrownX && p.z < kCrownZ) q = 0;
        else if (p.x > kCrownX && p.z <= kCrownZ) q = 1;
        else if (p.x > kCrownX && p.z > kCrownZ) q = 2;
        else if (p.x < kCrownX && p.z > kCrownZ) q = 3;
        if (q < 0 || quadrantCount[static_cast<size_t>(q)] >= kMaxQuadrantVertices) continue;
        quadrantVertices[static_cast<size_t>(q)][static_cast<size_t>(quadrantCount[static_cast<size_t>(q)]++)] = v;
    }
    for (oTThunder& t : thunders) t.Clear();
    numThunders = 0;
    return true;
}

// Quadrants are numbered 1 to 4 outside and 0 to 3 in the arrays. A quadrant must have no strip
// running, own at least one start vertex, have finished its last sound and be past its minimum
// interval.
bool oCBarrier::MayShoot(int q, float now) const {
    if (q < 1 || q > 4) return false;
    const size_t i = static_cast<size_t>(q - 1);
    if (quadrantBusy[i] || quadrantCount[i] == 0) return false;
    if (g_soundSystem && shotHandle[i] && g_soundSystem->IsStillPlaying(shotHandle[i])) return false;
    return now - s_lastShot[i] > kMinInterval[i];
}

// Moves the vertex 4000 units toward kDomeCentre, so the strip hangs inside the dome surface. A
// vertex straight above the centre at height 37500 gives a point at 33500.
zVECTOR3 oCBarrier::StripPoint(int v) const {
    const zVECTOR3& p = vertices[static_cast<size_t>(v)];
    zVECTOR3 d = kDomeCentre - p;
    d.NormalizeGuarded();
    return p + d * 4000.0f;
}

// The caller owns the returned strip; oTThunder::Clear releases it.
zCPolyStrip* oCBarrier::NewStrip(int segments) const {
    auto* strip = new zCPolyStrip();
    strip->AllocSegments(segments);
    zCTexture* t = zCTexture::LoadByName("thunder_a0.tga", 0);
    strip->GetMaterial()->AssignTexture(t);
    if (t) t->Release();
    strip->SetCamAlign(2);
    strip->SetWidth(1000.0f);
    strip->SetFadeRate(0.25f);
    return strip;
}

// Finds the two lowest neighbours in one pass and picks one of them at random, handing the other
// back for a possible branch. Neighbours are compared with each other, not with v. For heights
// 900, 700 and 800 the candidates are 700 and 800. Returns -1 without neighbours; other is -1 when
// there was no choice.
int oCBarrier::NextVertexDown(int v, bool onlyLowest, int& other) const {
    const std::vector<int>& n = links[static_cast<size_t>(v)].neighbours;
    other = -1;
    if (n.empty()) return -1;
    int lowest = -1, second = -1;
    for (int c : n) {
        const float y = vertices[static_cast<size_t>(c)].y;
        if (lowest < 0 || y < vertices[static_cast<size_t>(lowest)].y) {
            // The former lowest becomes the runner-up before it is replaced; otherwise it would be
            // lost as a candidate.
            second = lowest;
            lowest = c;
        } else if (second < 0 || y < vertices[static_cast<size_t>(second)].y) {
            second = c;
        }
    }
    if (onlyLowest || second < 0) return lowest;
    const bool pickSecond = (zRand() & 1) != 0;
    other = pickSecond ? lowest : second;
    return pickSecond ? second : lowest;
}

// Takes the first idle record and fills its strip. With no idle record or a bad vertex it returns
// without a message, and Shoot notices this because numThunders has not changed.
void oCBarrier::StartThunder(int v, int segments, int quadrant) {
    oTThunder* record = nullptr;
    for (oTThunder& t : thunders)
        if (!t.active) {
            record = &t;
            break;
        }
    if (!record || v < 0 || v >= numVertices) return;
    record->Clear();
    record->numSegments = segments;
    record->quadrant = quadrant;
    record->strip = NewStrip(segments);
    record->startPos = StripPoint(v);
    record->strip->AddCenterPoint(record->startPos);
    int current = v;
    for (int step = 1; step < segments; ++step) {
        int other = -1;
        // The first step takes the lowest neighbour without a random choice, so other stays -1 and
        // no branch can leave from the start point.
        const int next = NextVertexDown(current, step == 1, other);
        if (next < 0) break;
        // About one choice in four also sends a branch to the neighbour the main strip did not
        // take.
        if (other >= 0 && other != next && (zRand() & 3) == 0 && record->numBranches < oTThunder::kMaxBranches) {
            StartBranch(*record, current, other, kMainSegments, 1);
            // Stores how far along the strip the branch leaves, which UpdateThunder compares with
            // visibleEnd. Step 5 of 20 segments gives 0.25.
            if (record->numBranches > 0)
                record->branchStart[record->numBranches - 1] = static_cast<float>(step) / static_cast<float>(segments);
        }
        current = next;
        record->strip->AddCenterPoint(StripPoint(current));
    }
    record->active = 1;
    ++numThunders;
}

// Branches do not branch again: the loop ignores the second candidate. A branch is not counted in
// numThunders and holds no quadrant.
void oCBarrier::StartBranch(oTThunder& parent, int from, int to, int segments, int level) {
    if (level > 1 || parent.numBranches >= oTThunder::kMaxBranches) return;
    auto branch = std::make_unique<oTThunder>();
    branch->numSegments = segments;
    branch->strip = NewStrip(segments);
    branch->startPos = StripPoint(from);
    branch->strip->AddCenterPoint(branch->startPos);
    branch->strip->AddCenterPoint(StripPoint(to));
    int current = to;
    // Starts at 2 because the start point and the first neighbour are already in the strip.
    for (int step = 2; step < segments; ++step) {
        int other = -1;
        const int next = NextVertexDown(current, false, other);
        if (next < 0) break;
        current = next;
        branch->strip->AddCenterPoint(StripPoint(current));
    }
    branch->active = 1;
    branch->isBranch = 1;
    parent.branches[parent.numBranches++] = std::move(branch);
}

// Returns true once a strip has started, even when there is no sound system or no camera to play
// the sound at.
bool oCBarrier::Shoot(int q, float obstruction, float volume) {
    if (q < 1 || q > 4 || !mesh) return false;
    const size_t i = static_cast<size_t>(q - 1);
    const int count = quadrantCount[i];
    if (count == 0) return false;
    const int before = numThunders;
    const int pick = zRand() & (count - 1);
    StartThunder(quadrantVertices[i][static_cast<size_t>(std::min(pick, count - 1))], kMainSegments, q);
    if (numThunders == before) return false;
    s_lastShot[i] = ztimer.totalMillis;
    // Stays set until UpdateThunder ends the strip, so a quadrant has one main strip at a time.
    quadrantBusy[i] = 1;
    // A loud thunder flashes the screen; a later silent one in the same
    // frame takes the request back.
    flashRequested = volume > 0.2f;
    if (!g_soundSystem) return true;
    if (!shotSound[i]) shotSound[i] = g_soundSystem->CreateSoundFromScript("MFX_Barriere_Shoot");
    zTSound3DState state;
    state.obstruction = obstruction;
    state.radius = -1;
    state.loopMode = 0;
    state.coneAngle = 0;
    state.reverbLevel = 1;
    state.isAmbient3D = 0;
    state.pitchOffset = zTSound3DState::kNoPitchOffset;
    // The rain volume of the active outdoor sky scales the thunder: 0.4 at a rain volume of 0.5
    // plays at 0.2. Without such a sky the factor stays 1.
    float k = 1.0f;
    if (auto* outdoor = zDYNAMIC_CAST<zCSkyControler_Outdoor>(zCSkyControler::GetActiveSkyControler()))
        k = outdoor->GetRainSoundVolume();
    state.volume = volume * k;
    zCViewCamera* camera = zCViewCamera::activeCam;
    zCVob* listener = camera ? camera->GetCameraVob() : nullptr;
    if (shotSound[i] && listener) shotHandle[i] = g_soundSystem->PlaySound3D(shotSound[i], listener, 0, &state);
    return true;
}

// Rewrites the corners of the one shared square before each drawing, so a single mesh serves the
// flashes of all strips.
void oCBarrier::DrawFlash(const zVECTOR3& at) {
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera || !flashMesh || flashMesh->GetNumPoly() == 0) return;
    // A square facing the camera: its corners along the camera's axes.
    const zVECTOR3 right = camera->cameraToWorld.GetAxisX() * 2000.0f;
    const zVECTOR3 up = camera->cameraToWorld.GetAxisY() * 2000.0f;
    zCPolygon* poly = flashMesh->Poly(0);
    const zVECTOR3 corners[4] = {at - right + up, at + right + up, at + right - up, at - right - up};
    for (int k = 0; k < poly->GetNumVertices() && k < 4; ++k) poly->GetPolyVertex(k)->position = corners[k];
    zSkyDrawPoly(poly, camera->worldToCamera);
}

// Returns 1 while the record is still in use and 0 once it has ended or was never active. It calls
// itself for branches, and their result decides whether they are deleted.
int oCBarrier::UpdateThunder(oTThunder& t, zTRenderContext& context) {
    if (!t.active || !t.strip) return 0;
    // The visible end grows by 0.005 per millisecond and reaches its limit of 0.9 after 180 ms; a
    // 20 ms frame adds 0.1.
    t.visibleEnd = std::min(0.9f, t.visibleEnd + ztimer.frameMillis * 0.005f);
    t.visibleStart = std::min(0.9f, t.visibleStart);
    // Time does not advance the visible start here. It jumps to 0.9 when the strip has two or
    // fewer used points, and that is what lets the record end.
    if (t.strip->GetNumUsed() <= 2) t.visibleStart = 0.9f;
    bool branchesLeft = false;
    for (int b = 0; b < t.numBranches; ++b) branchesLeft = branchesLeft || (t.branches[b] && t.branches[b]->active);
    // A main strip whose own range is finished still waits for its branches, since clearing it
    // would delete them.
    if (t.visibleStart >= 0.9f && t.visibleEnd >= 0.9f && !branchesLeft) {
        // Must come before Clear, which zeroes both isBranch and quadrant.
        if (!t.isBranch && t.quadrant >= 1 && t.quadrant <= 4) {
            quadrantBusy[static_cast<size_t>(t.quadrant - 1)] = 0;
            --numThunders;
        }
        t.Clear();
        return 0;
    }
    // The range is empty when both ends are at 0.9 and only branches are left to draw.
    if (t.visibleStart != t.visibleEnd) {
        t.strip->SetVisibleRange(t.visibleStart, t.visibleEnd);
        t.strip->SetHeightClip(1, -2000.0f);
        t.strip->Render(context);
    }
    for (int b = 0; b < t.numBranches; ++b) {
        oTThunder* branch = t.branches[b].get();
        // A branch begins to grow only after the main strip has reached the point where it leaves.
        // Finished branches leave a null entry, because numBranches is not lowered.
        if (!branch || t.branchStart[b] > t.visibleEnd) continue;
        if (!UpdateThunder(*branch, context)) t.branches[b].reset();
    }
    if (!t.isBranch) DrawFlash(t.startPos);
    return 1;
}

// Changes the depth write state and the far clip distance for its own drawing and puts both back
// at the end. An early return added in between would leave them changed for whatever is drawn
// next.
void oCBarrier::Render(zTRenderContext& context) {
    if (!mesh) return;
    zCViewCamera* camera = zCViewCamera::activeCam;
    const int depthWrite = zrenderer ? zrenderer->IsDepthWriteEnabled() : 1;
    if (zrenderer) zrenderer->EnableDepthWrite(0);
    const float farClip = camera ? camera->GetFarClipDistance() : 0.0f;
    if (camera) camera->SetFarClipDistance(2000000.0f);

    const float now = ztimer.totalMillis;
    for (int q = 1; q <= 4; ++q) {
        // Rolled once per frame for each quadrant that may shoot. If zRand is spread evenly over 0
        // to 32767, 33 of 32768 results pass, about one in a thousand.
        if (!MayShoot(q, now) || !(Unit() > 0.999f)) continue;
        const float obstruction = Unit() * 0.8f;
        // About one thunder in five is silent. The others reach at most 0.4, and only those above
        // 0.2 make Shoot request a flash.
        const float volume = Unit() < 0.2f ? 0.0f : Unit() * 0.4f;
        Shoot(q, obstruction, volume);
    }
    for (oTThunder& t : thunders) UpdateThunder(t, context);
    // Draws the queued polygons while depth write is still off and the far clip distance is still
    // raised.
    if (zrenderer) zrenderer->FlushPolyQueue();

    // A request that comes during a running flash is dropped, so the flash is not prolonged.
    if (flashRequested && !flashActive) {
        flashActive = 1;
        flashTimeLeft = kFlashMillis;
    }
    flashRequested = false;
    if (g_soundSystem) {
        for (int handle : shotHandle) {
            zTSound3DState state;
            if (handle && g_soundSystem->Read3DState(handle, &state)) g_soundSystem->Update3D(handle, &state);
        }
    }
    if (flashActive) {
        // Set again each frame, so a flicker below darkens only the frame in which it was rolled.
        s_lightningFlash = 1;
        flashTimeLeft -= static_cast<float>(ztimer.frameMillisInt);
        // The last 100 ms flicker.
        if (flashTimeLeft < 100.0f && Unit() < 0.2f) s_lightningFlash = 0;
        if (flashTimeLeft <= 0.0f) {
            flashActive = 0;
            s_lightningFlash = 0;
        }
    } else {
        s_lightningFlash = 0;
    }

    if (camera) camera->SetFarClipDistance(farClip);
    if (zrenderer) zrenderer->EnableDepthWrite(depthWrite);
}

// ---- the sky ----------------------------------------------------------------------------

oCSkyControler_Barrier::oCSkyControler_Barrier() : zCSkyControler_Outdoor(1), barrier(std::make_unique<oCBarrier>()) {}

oCSkyControler_Barrier::~oCSkyControler_Barrier() { barrier.reset(); }

void oCSkyControler_Barrier::RenderBeforeWorld() {
    zCSkyControler_Outdoor::RenderBeforeWorld();
    if (!oCBarrier::s_initDone) {
        // Set before loading, so a missing dome file is not tried again every frame.
        oCBarrier::s_initDone = true;
        barrier->Init();
    }
    auto* outdoor = zDYNAMIC_CAST<zCSkyControler_Outdoor>(zCSkyControler::GetActiveSkyControler());
    if (outdoor && s_weatherEnabled && rainWeight > 0.5f && IsLightningActive() && GetWeatherType() == 1) {
        zTRenderContext context;
        if (zCViewCamera* camera = zCViewCamera::activeCam) {
            context.cam = camera;
            context.vob = camera->GetCameraVob();
            context.world = context.vob ? context.vob->GetHomeWorld() : nullptr;
        }
        barrier->Render(context);
    } else {
        // Render is what normally ends a flash, so the flag has to be cleared here while Render is
        // not called.
        oCBarrier::s_lightningFlash = 0;
    }
}
