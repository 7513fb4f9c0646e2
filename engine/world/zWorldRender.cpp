// The world's frame pass: drawing a world is also what moves it. One call
// places the listener, draws the level and the visible objects, gives every
// awake object its frame activity, lets the event managers deliver, steps the
// resource manager and the cutscene player and runs the frame callbacks.
// Also the clock step for frames simulated without drawing, the debug
// overlays and the debug listings.
#include "engine/audio/zSound.h"
#include "engine/foundation/zCache.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zBspVobGrid.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/spatial/zWaveField.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <cstdio>
#include <unordered_set>
#include <vector>

int zCWorld::s_renderFrameStamp = 0;
int zCWorld::s_materialMorph = 1;
const float zCWorld::kLoadBudgetMillis = 1500.0f;
zCWorld::OverlayTextSink zCWorld::s_overlayTextSink = nullptr;
zCWorld::LogLineSink zCWorld::s_logLineSink = nullptr;

int zCWorld::PrepareLevelForDrawing() {
    zCMesh* mesh = bspTree.GetMesh();
    // Without a renderer and a resource manager nothing loads or draws.
    if (!mesh || !zrenderer || !zresMan) return 0;
    // Each texture once, in the order the level names them.
    std::vector<zCTexture*> textures;
    std::unordered_set<zCTexture*> seen;
    const auto add = [&](zCTexture* texture) {
        if (texture && seen.insert(texture).second) textures.push_back(texture);
    };
    std::vector<zCPolygon*> polys;
    polys.reserve(static_cast<size_t>(mesh->GetNumPoly()));
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        polys.push_back(poly);
        if (const zCMaterial* material = poly->GetMaterial()) add(material->GetTexture());
        if (const zCLightMap* lightmap = poly->GetLightMap()) add(lightmap->GetTexture());
    }
    int notReady = 0;
    for (zCTexture* texture : textures)
        if (!texture->PrepareForDrawing()) ++notReady;
    // The loader reported each texture it could not read; a missing file
    // shows the default texture.
    // The first frame after the load finds the device's programs made.
    zrenderDispatcher.WarmUpPolygons(polys.data(), static_cast<int>(polys.size()));
    if (notReady)
        zERR_MESSAGE(5, 0,
                     "D: WORLD: " + zSTRING(notReady) + " of the level's " +
                         zSTRING(static_cast<int>(textures.size())) + " textures not ready after the load");
    return notReady;
}

namespace {

void Overlay(int x, int y, const zSTRING& text) {
    if (zCWorld::s_overlayTextSink) zCWorld::s_overlayTextSink(x, y, text);
}

// Debug listings: quiet unless a sink listens.
void LogLine(const zSTRING& text) {
    if (zCWorld::s_logLineSink) zCWorld::s_logLineSink(text);
}

}  // namespace

bool zCWorld::IsLoaded() const { return worldName.Length() > 0; }

void zCWorld::Render(zCViewCamera& camera) {
    zCVob* cameraVob = camera.GetCameraVob();
    if (!cameraVob || cameraVob->GetHomeWorld() != this) return;
    const bool loaded = IsLoaded();
    zCCacheBase::AgeNextCache();
    // Water waves move once per world frame.
    if (loaded && zCBspTree::s_waveAniEnabled) zCFFT::SetFrameMark(frameCounter);
    camera.ApplyShake();
    camera.UpdateViewport();
    camera.MakeActive();
    zCSkyControler::SetActiveSkyControler(PickSkyControler());
    // The first frame after a load or a clear may load resources at once.
    if (loadBudgetPending) {
        if (zresMan) zresMan->cacheInImmedMsec = kLoadBudgetMillis;
        loadBudgetPending = 0;
    }
    if (loaded && g_soundSystem) {
        g_soundSystem->AttachListener(cameraVob);
        ProcessZones();
        g_soundSystem->UpdateFrame();
    }
    // The level's per-frame clip pools start empty; objects are drawn out to
    // the world's scaled far distance.
    zCPolygon::ResetClipPools();
    bspTree.vobClipDistance = vobFarClipZ * vobFarClipZScalability;
    bspTree.showVobInfo = showVobBoxes;
    bspTree.Render();
    camera.FinishRender();
    if (zrenderer) zrenderer->FlushPolyQueue();
    zCPolygon::RevertFrameChanges();
    if (loaded) {
        if (zCViewBase::screen) zlineCache.Flush(zCViewBase::screen);
        NotifyWayNet(&camera);
        if (showZones) DrawZoneDebugInfo();
        if (showTextureStats) DrawTextureStatistics();
    }
    camera.MakeActive();
    ProcessActiveVobs();
    if (loaded) {
        zCEventManager::ProcessActiveManagers();
        if (zresMan) zresMan->FrameUpdate();
        if (cutscenePlayer) cutscenePlayer->ProcessFrame();
        RunFrameCallbacks(&camera);
    }
    ++frameCounter;
    zCVertexTransform::ResetFramePool();
    zCPolygon::ResetClipPools();
    ++s_renderFrameStamp;
}

namespace {

// The object pass visits its vobs in the order they woke up, which is not
// the order they lie in memory: with a few thousand of them their records
// no longer stay in the processor's caches from one frame to the next.
// While one vob is processed, the ones after it are fetched in stages, each
// step reading only what an earlier step fetched: the vob's own record;
// what it points to (physics body, tree node, leaf and touch lists); the
// object grid cells it is filed in; the entries of those cells.
constexpr size_t kPrefetchStages = 4;

// Every cache line the bytes lie on.
void PrefetchLines(const void* address, size_t bytes) {
    const auto first = reinterpret_cast<uintptr_t>(address) & ~uintptr_t{63};
    const auto last = (reinterpret_cast<uintptr_t>(address) + bytes - 1) & ~uintptr_t{63};
    for (uintptr_t line = first; line <= last; line += 64) __builtin_prefetch(reinterpret_cast<const void*>(line));
}

}  // namespace

void zCWorld::PrefetchVobStage(const zCVob* vob, size_t stage) {
    switch (stage) {
    case 4: {
        // The fields a move reads come first in the record (zVob.h), up to
        // the event manager; the rest is for drawing, lighting and archives.
        const auto* start = reinterpret_cast<const char*>(vob);
        PrefetchLines(vob, static_cast<size_t>(reinterpret_cast<const char*>(&vob->eventManager + 1) - start));
        break;
    }
    case 3:
        // The step's fields fill the first two lines of the rigid body.
        if (vob->physicsBody) PrefetchLines(vob->physicsBody, 128);
        if (vob->globalVobTreeNode) __builtin_prefetch(vob->globalVobTreeNode);
        if (!vob->vobLeafList.empty()) __builtin_prefetch(vob->vobLeafList.data());
        if (!vob->touchVobList.empty()) __builtin_prefetch(vob->touchVobList.data());
        break;
    case 2:
        for (const zTBspLeafRef& ref : vob->vobLeafList)
            if (const zCBspVobGrid* grid = ref.leaf->vobGrid.get()) grid->PrefetchCells(ref.cells);
        break;
    case 1:
        for (const zTBspLeafRef& ref : vob->vobLeafList)
            if (const zCBspVobGrid* grid = ref.leaf->vobGrid.get()) grid->PrefetchEntries(ref.cells);
        break;
    default: break;
    }
}

void zCWorld::ProcessActiveVobs() {
    walkList = activeVobList;
    const size_t count = walkList.size();
    // An entry is cleared when its vob leaves the world during the pass, so
    // every entry still set is a live vob.
    for (size_t i = 0; i < count; ++i) {
        for (size_t stage = kPrefetchStages; stage > 0; --stage)
            if (i + stage < count && walkList[i + stage]) PrefetchVobStage(walkList[i + stage], stage);
        if (zCVob* vob = walkList[i]) vob->DoFrameActivity();
    }
    walkList.clear();
}

void zCWorld::AdvanceClock(float seconds) {
    if (seconds < 0.0f) {
        ztimer.AdvanceFrame();
        return;
    }
    ztimer.SetFrameTime(seconds * 1000.0f);
}

// ---- overlays ----------------------------------------------------------------------------------------

zSTRING zCWorld::FormatHours(float timeOfDay) {
    float hours = timeOfDay * 24.0f + 12.0f;
    if (hours > 24.0f) hours -= 24.0f;
    char text[32];
    std::snprintf(text, sizeof(text), "%.3g", static_cast<double>(hours));
    return zSTRING(text);
}

void zCWorld::DrawZoneDebugInfo() {
    zCSkyControler* sky = GetActiveSkyControler();
    const float t = sky ? sky->GetTimeOfDay() : 0.0f;
    if (zCViewCamera::activeCam) zCViewCamera::activeCam->MakeActive();
    Overlay(0, 1000, zSTRING("** Active Zones **     (time: ") + FormatHours(t) + ")");
    const std::vector<zCZone*>& zones = GetZoneActiveList();
    for (size_t i = 0; i < zones.size(); ++i) {
        const zCZone* zone = zones[i];
        if (!zone) continue;
        zSTRING line = zSTRING(zone->GetClassDescriptor()->GetClassName()) + ", ";
        if (zone->GetObjectName().Length() > 0) line += zSTRING("\"") + zone->GetObjectName() + "\", ";
        line += zone->DebugInfo();
        Overlay(0, 1250 + 250 * static_cast<int>(i), line);
        DrawWorldBox(zone->GetBBox3DWorld(), zRGBA(0, 0, 255, 255));
    }
}

void zCWorld::DrawTextureStatistics() {
    if (!zrenderer) return;
    zTRndStatistics stats{};
    zrenderer->CopyStatistics(stats);
    const uint32_t total = zrenderer->GetTextureMemoryTotal();
    Overlay(0, 500,
            zSTRING("mem: ") + zSTRING(static_cast<int>(stats.texMemUsed / 1000)) + "k num: " +
                zSTRING(stats.numTexturesUsed) + " (used), cardMem: " + zSTRING(static_cast<int>(total / 1000)) + "k");
    Overlay(0, 700,
            zSTRING("mem: ") + zSTRING(static_cast<int>(stats.texMemFetched / 1000)) +
                "k num: " + zSTRING(stats.numTexturesFetched) + " (fetched)");
    zrenderer->ResetStatistics();
}

// ---- listings --------------------------------------------------------------------------------------------

void zCWorld::LogStatus() {
    auto living = [](const char* className) {
        const zCClassDef* classDef = zCClassDef::FindClass(className);
        return zSTRING(classDef ? classDef->GetNumLivingObjects() : 0);
    };
    LogLine("D: *** World-Status ************************************");
    LogLine(zSTRING("D: Engine, Date: ") + __DATE__ + ", " + __TIME__);
    LogLine("D: Objects in Main-Mem, shared between worlds:");
    LogLine(zSTRING("D: - Num Meshes      : ") + living("zCMesh"));
    LogLine(zSTRING("D: - Num Materials   : ") + living("zCMaterial"));
    LogLine(zSTRING("D: - Num Textures    : ") + living("zCTexture"));
    LogLine(zSTRING("D: - Num LightPresets: ") + zSTRING(zCVobLight::GetNumLightPresets()));
    LogLine(zSTRING("D: - Num ParticleFX  : ") + living("zCParticleFX"));
    LogLine("D: World:");
    const zCTree_Vob* first = globalVobTree.GetFirstChild();
    LogLine(zSTRING("D: - Num Vobs        : ") + zSTRING(CountSubtreeNodes(first) + 1));
    LogLine(zSTRING("D: - Num activeVobs  : ") + zSTRING(GetNumActiveVobs()));
    LogLine(zSTRING("D: - vobFarClipZ     : ") + zSTRING(vobFarClipZ * vobFarClipZScalability));
    LogLine(zSTRING("D: - perFrameCallback: ") + zSTRING(GetNumFrameCallbacks()));
    if (compiled) {
        LogLine("D: BSP: ");
        LogLine(bspTree.GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR ? "D: - Mode            : outdoor"
                                                                         : "D: - Mode            : indoor");
        const zCMesh* levelMesh = bspTree.GetMesh();
        LogLine(zSTRING("D: - Num meshPolys   : ") + zSTRING(levelMesh ? levelMesh->GetNumPoly() : 0));
        LogLine(zSTRING("D: - Num treePolys   : ") + zSTRING(bspTree.GetNumPolys()));
        LogLine(zSTRING("D: - Num Leafs       : ") + zSTRING(bspTree.GetNumLeafs()));
        LogLine(zSTRING("D: - Num Nodes       : ") + zSTRING(bspTree.GetNumNodes()));
    } else {
        LogLine("D: uncompiled world");
    }
    // Of the last ray cast through a ray cache: polygons tested anew.
    LogLine(zSTRING("D: - RayCache recalc : ") + zSTRING(zCRayCache::GetRecomputeRatio()));
    LogLine("D: *****************************************************");
}

void zCWorld::LogVobTree() {
    LogLine("D: ****** ZoneList ********");
    for (zCZone* zone : GetZoneGlobalList())
        if (zone) LogLine(zSTRING("D: ") + zone->GetVobInfo());
    LogLine("D: ****** VobTree ********");
    struct Walk {
        static void Run(zCTree_Vob* node, int depth) {
            for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
                zSTRING line("D: ");
                for (int i = 0; i < depth; ++i) line += "  ";
                if (zCVob* vob = child->GetData()) LogLine(line + "- " + vob->GetVobInfo());
                Run(child, depth + 1);
            }
        }
    };
    Walk::Run(&globalVobTree, 0);
}

void zCWorld::LogActiveVobs() {
    LogLine("D: *** World: ActiveVobList ************************************");
    for (size_t i = 0; i < activeVobList.size(); ++i)
        if (activeVobList[i])
            LogLine(zSTRING("D: ") + zSTRING(static_cast<int>(i)) + ": " + activeVobList[i]->GetVobInfo());
}
