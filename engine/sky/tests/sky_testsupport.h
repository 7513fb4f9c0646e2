// Test doubles and fixtures of the particle and sky tests: a script tree
// with "system\ParticleFX.src", a sky stand-in, a renderer that records the
// polygons it gets, a texture that answers loaded, a camera at the origin
// looking along +z, and a world with a level built from polygons.
#pragma once

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zTexture.h"
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "platform/fs/fs.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace skytest {

namespace stdfs = std::filesystem;

// A sky whose time of day, wind and underwater mode the test sets.
class TestSky : public zCSkyControler {
public:
    float timeOfDay = 0;
    int underwater = 0;
    int hasWind = 0;
    zVECTOR3 wind{0, 0, 0};

    void SetTimeOfDay(float t) override { timeOfDay = t; }
    float GetTimeOfDay() const override { return timeOfDay; }
    void ResetDay() override { timeOfDay = 0; }
    void SetFarPlane(float) override {}
    float GetFarPlane() const override { return 5000; }
    void SetFarPlaneScale(float) override {}
    float GetFarPlaneScale() const override { return 1; }
    void SetBackgroundColor(zRGBA) override {}
    zRGBA GetBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    zRGBA GetDefaultBackgroundColor() const override { return zRGBA(0, 0, 0, 255); }
    void SetOverrideFogColor(const zVECTOR3&) override {}
    void EnableOverrideFogColor(int) override {}
    void SetUnderwaterMode(int on) override { underwater = on; }
    int IsUnderwaterMode() const override { return underwater; }
    void AdaptToWorld() override {}
    void RenderBeforeWorld() override {}
    void RenderAfterWorld(int) override {}
    int QueryWindVector(zVECTOR3& out, int) override {
        out = wind;
        return hasWind;
    }
};

// Counts the polygons handed over and answers the alpha-queue question as
// told.
class RecordingRenderer : public zCRendererStub {
public:
    int polys = 0;
    int unsortedPolys = 0;  // handed to the unsorted transparent list
    int nearlyFull = 0;
    int wrapOffs = 0;
    std::vector<std::vector<zVECTOR3>> camCorners;
    void RenderPoly(zCPolygon* poly) override {
        ++polys;
        std::vector<zVECTOR3> corners;
        for (int i = 0; i < poly->numClipVert; ++i) {
            const zCVertexTransform* t = poly->clipVertList[i]->GetTransform();
            corners.push_back(t ? t->camPos : zVECTOR3(0, 0, 0));
        }
        camCorners.push_back(corners);
    }
    void QueueAlphaPoly(zCPolygon*) override { ++unsortedPolys; }
    int IsAlphaQueueNearlyFull() override { return nearlyFull; }
    void EnableTextureWrap(int on) override { wrapOffs += on ? 0 : 1; }
};

// A texture that is always in memory.
class LoadedTexture : public zCTexture {
public:
    uint32_t device = 0;
    int TouchForDrawing(float) override { return 1; }
    int IsLoaded() override { return 1; }
    uint32_t GetDeviceTexture() override { return device; }
};

// Copies the test data's script tree into a temporary game root and points
// the script machine at it.
class ScriptTree {
public:
    ScriptTree() {
        base = stdfs::temp_directory_path() / ("velkor-sky-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        stdfs::remove_all(base);
        stdfs::create_directories(base / "Game" / "Compiled");
        stdfs::copy(stdfs::path(VELKOR_TEST_DATA) / "Scripts", base / "Game" / "Scripts",
                    stdfs::copy_options::recursive);
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING((base / "Game").string()));
        zFILE::InitFileSystem();
        zCScriptParserTestAccess::SetScriptsDirectory("\\SCRIPTS\\");
        zCScriptParserTestAccess::SetCompiledScriptsDirectory("\\COMPILED\\");
        zCScriptParser::SetReparse(true);
    }
    ~ScriptTree() {
        zCScriptParser::SetReparse(false);
        zCScriptParserTestAccess::SetScriptsDirectory("");
        zCScriptParserTestAccess::SetCompiledScriptsDirectory("");
        zFILE::DeinitFileSystem();
        plat::fs::ClearRoot();
        zFILE::rootDirectory.clear();
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        std::error_code ec;
        stdfs::remove_all(base, ec);
    }
    stdfs::path PfxFolder() const { return base / "Game" / "Scripts" / "System" / "Pfx"; }

    stdfs::path base;
};

// A camera at the origin looking along +z on a 640 x 480 viewport.
class TestCamera {
public:
    TestCamera() {
        vob = new zCVob();
        camera.SetCameraVob(vob);
        camera.centerX = 320;
        camera.centerY = 240;
        camera.scaleX = camera.scaleY = 320;
        camera.viewportWidth = 640;
        camera.viewportHeight = 480;
        camera.SetFarClipDistance(20000);
        camera.RebuildProjection();
        camera.MakeActive();
    }
    ~TestCamera() {
        if (zCViewCamera::activeCam == &camera) zCViewCamera::activeCam = nullptr;
        vob->Release();
    }
    void MoveTo(const zVECTOR3& p) {
        vob->trafoOSToWS.SetPosition(p);
        camera.MakeActive();
    }
    zCViewCamera camera;
    zCVob* vob = nullptr;
};

// A level of quads for the world's spatial tree, with shared corners so
// that neighbours share edge vertices.
class Level {
public:
    Level() { mesh = new zCMesh(); }
    ~Level() { mesh->Release(); }
    zCPolyVertex* V(const zVECTOR3& p) {
        if (zCPolyVertex* v = mesh->SearchVertex(p)) return v;
        return mesh->AddVertex(p);
    }
    zCPolygon* Quad(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c, const zVECTOR3& d,
                    zTMat_Group group = zMAT_GROUP_STONE) {
        zCPolygon* poly = mesh->AddPoly(V(a), V(b), V(c), V(d));
        auto* m = new zCMaterial();
        m->SetMatGroup(group);
        poly->SetMaterial(m);
        m->Release();
        polys.push_back(poly);
        return poly;
    }
    // A floor square at height y from (x0, z0) to (x1, z1), facing up.
    zCPolygon* Floor(float x0, float z0, float x1, float z1, float y = 0, zTMat_Group group = zMAT_GROUP_STONE) {
        zCPolygon* p = Quad(zVECTOR3(x0, y, z0), zVECTOR3(x1, y, z0), zVECTOR3(x1, y, z1), zVECTOR3(x0, y, z1), group);
        if (p->GetNormal().y < 0) {
            // Wound the other way round: build it again in the opposite order.
            polys.pop_back();
            mesh->DeletePoly(p);
            p = Quad(zVECTOR3(x0, y, z1), zVECTOR3(x1, y, z1), zVECTOR3(x1, y, z0), zVECTOR3(x0, y, z0), group);
        }
        return p;
    }
    void Build(zCWorld* world) { zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), polys); }

    zCMesh* mesh = nullptr;
    std::vector<zCPolygon*> polys;
};

// Frame time and total time of the global frame timer.
inline void SetFrame(float frameMs, float totalMs) {
    ztimer.frameMillis = frameMs;
    ztimer.totalMillis = totalMs;
    ztimer.totalMillisInt = static_cast<uint32_t>(totalMs);
}

}  // namespace skytest
