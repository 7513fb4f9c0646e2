// Particle effects.
//
// Every particle effect is driven by a named emitter definition: an instance
// of the script class "C_PARTICLEFX" in "system\ParticleFX.src", read once at
// engine start-up by a parser of its own. After reading, the text fields of a
// definition (keywords, number lists, file names) are converted into values
// that the effect uses every frame without further parsing.
//
// zCParticleFX is the visual that shows an effect on a vob. It draws its
// particles from one global pool of 4096 records (no allocation per
// particle), emits new ones every frame by rate keys, shapes and directions,
// moves them with gravity, drift and collision, interpolates alpha, size and
// colour, lets them leave trails (poly strips) and marks (quad marks), may
// start one child effect, and reports when it is finished. One per-frame
// world callback keeps the effects running that were not drawn this frame.
//
// All of it runs on the main thread; the pool, the list of active effects and
// the shared cursors are unguarded globals.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWorld.h"

#include <cstdint>
#include <vector>

class zCMesh;
class zCPolygon;
class zCPFXBatchWriter;
class zCPolyStrip;
class zCQuadMark;
class zCScriptParser;
class zCScriptBlock;
class zCTexture;
class zCVob;
class zCParticleFX;
struct zCVertexTransform;
struct zTPFXParticle;

// Emitter shapes, distributions, direction modes and frames, orientations
// and drift modes of a converted definition.
enum zTPFXShape : int32_t {
    zPFX_SHAPE_POINT,
    zPFX_SHAPE_LINE,
    zPFX_SHAPE_BOX,
    zPFX_SHAPE_CIRCLE,
    zPFX_SHAPE_SPHERE,
    zPFX_SHAPE_MESH
};
enum zTPFXDistribution : int32_t {
    zPFX_DIST_RAND,
    zPFX_DIST_UNI,
    zPFX_DIST_WALK
};
enum zTPFXDirMode : int32_t {
    zPFX_DIR_RAND,
    zPFX_DIR_DIR,
    zPFX_DIR_TARGET,
    zPFX_DIR_MESH
};
enum zTPFXFrame : int32_t {
    zPFX_FRAME_WORLD,
    zPFX_FRAME_OBJECT,
    zPFX_FRAME_OBJECT_FOLLOW
};
enum zTPFXOrientation : int32_t {
    zPFX_ORIENT_NONE,
    zPFX_ORIENT_VEL,
    zPFX_ORIENT_VOB,
    zPFX_ORIENT_VELO3D
};
enum zTPFXDrift : int32_t {
    zPFX_DRIFT_NONE,
    zPFX_DRIFT_WIND,
    zPFX_DRIFT_PLANTS,
    zPFX_DRIFT_RAND
};

// One emitter definition: the script part as the script class lays it out,
// then the values converted from it.
struct zTPFXEmitterDef {
    // Bytes of one "C_PARTICLEFX" instance as the script machine counts it.
    static constexpr int kScriptSize = 612;

    zTPFXEmitterDef() = default;
    // Copies every field; the counted references of the copy are taken by
    // the caller (zCParticleFX::AssignEmitter with its own copy).
    zTPFXEmitterDef(const zTPFXEmitterDef&) = default;
    zTPFXEmitterDef& operator=(const zTPFXEmitterDef&) = delete;
    // Releases the textures and meshes it holds.
    ~zTPFXEmitterDef();

    // ---- script part (57 fields, script order) ----
    float rateValue = 0;
    zSTRING rateKeys;
    int32_t rateKeysLoop = 0;
    int32_t rateKeysSmooth = 0;
    float rateKeysFPS = 0;
    zSTRING childEmitterName;
    float childEmitterDelay = 0;
    zSTRING shapeKind;
    zSTRING shapeFrame;
    zSTRING shapeOffset;
    zSTRING shapeDistribution;
    float shapeWalkSpeed = 0;
    int32_t shapeIsVolume = 0;
    zSTRING shapeDimensions;
    zSTRING shapeMeshName;
    int32_t shapeMeshRender = 0;
    zSTRING shapeScaleKeys;
    int32_t shapeScaleLoop = 0;
    int32_t shapeScaleSmooth = 0;
    float shapeScaleFPS = 0;
    zSTRING directionMode;
    zSTRING directionFrame;
    zSTRING targetFrame;
    zSTRING targetPosition;
    float dirHeading = 0;
    float dirHeadingSpread = 0;
    float dirElevation = 0;
    float dirElevationSpread = 0;
    float speedAverage = 0;
    float speedSpread = 0;
    float lifeAverage = 0;
    float lifeSpread = 0;
    zSTRING gravity;
    int32_t collisionResponse = 0;
    zSTRING visualName;
    zSTRING visualOrientation;
    int32_t visualQuad = 0;
    float texAnimFPS = 0;
    int32_t texAnimMode = 0;
    zSTRING colorStart;
    zSTRING colorEnd;
    zSTRING sizeStart;
    float sizeEndFactor = 0;
    zSTRING blendMode;
    float alphaStart = 0;
    float alphaEnd = 0;
    float trailFadeRate = 0;
    zSTRING trailTexture;
    float trailWidth = 0;
    float markFadeRate = 0;
    zSTRING markTexture;
    float markSize = 0;
    zSTRING driftMode;
    float driftStrength = 0;
    int32_t useEmitterFrame = 0;
    zSTRING timeWindow;
    int32_t isAmbientEffect = 0;

    // ---- converted part ----
    zSTRING name;  // the instance name, upper case; the sort key
    std::vector<float> rateKeyList;
    zTPFXEmitterDef* childEmitter = nullptr;  // not owned
    int32_t shape = zPFX_SHAPE_POINT;
    float shapeRadius = 0;
    zVECTOR3 shapeExtents{0, 0, 0};
    zCMesh* shapeMesh = nullptr;  // one reference
    zCPolygon* lastShapePoly = nullptr;  // of the shape mesh, not owned
    int32_t shapeInObjectFrame = 0;
    int32_t distribution = zPFX_DIST_RAND;
    zVECTOR3 shapeOffsetVec{0, 0, 0};
    std::vector<float> shapeScaleKeyList;
    int32_t dirMode = zPFX_DIR_RAND;
    int32_t dirFrame = zPFX_FRAME_WORLD;
    int32_t targetInObjectFrame = 0;
    zVECTOR3 targetPoint{0, 0, 0};
    zVECTOR3 dirBoxMin{0, 0, 0};
    zVECTOR3 dirBoxMax{0, 0, 0};
    zVECTOR3 dirBoxExtent{0, 0, 0};
    zVECTOR3 gravityVec{0, 0, 0};
    zCTexture* texture = nullptr;  // one reference
    zCMesh* visualMesh = nullptr;  // one reference
    int32_t orientation = zPFX_ORIENT_NONE;
    float startSize[2] = {0, 0};
    float startColor[3] = {0, 0, 0};
    float endColor[3] = {0, 0, 0};
    int32_t blendFunc = 0;
    zCTexture* trailTex = nullptr;  // one reference
    zCTexture* markTex = nullptr;  // one reference
    int32_t oneShot = 0;
    float headingSpreadRad = 0;
    float elevationSpreadRad = 0;
    int32_t drift = zPFX_DRIFT_NONE;
    float invAlphaRange = 1;
    float windowStart = -1;  // hours; -1: no window
    float windowEnd = -1;

    // Fills the script part from a script block of the class.
    void ReadScriptBlock(const zCScriptBlock& block);
    // Writes the script part into a block (for the effect tools and tests).
    void WriteScriptBlock(zCScriptBlock& block) const;
    // Converts the script part into the converted part; may be called again
    // after script fields were changed (textures and meshes are reloaded).
    void ConvertScriptFields();
    void ComputeDirectionBox();
    // Start position (before scaling) and start velocity of a particle.
    void GetShapePosition(zVECTOR3& result);
    void GetParticleVelocity(zVECTOR3& result, const zTPFXParticle& particle, const zCParticleFX& effect);

    // Releases every counted reference and clears the pointers.
    void ReleaseReferences();
    // One more reference on every counted pointer (for an effect's own copy).
    void AddReferences();
};

// Byte-wise order of the names, a prefix first.
int CompareEmitterDefsByName(const zTPFXEmitterDef* a, const zTPFXEmitterDef* b);

// One particle of the pool.
struct zTPFXParticle {
    zTPFXParticle* next = nullptr;  // next of the effect, or next free
    // Position, world position, velocity and death time follow each other
    // without gaps (the motion moves them four floats at a time).
    zVECTOR3 position{0, 0, 0};  // object frame with useEmitterFrame, else world
    zVECTOR3 worldPosition{0, 0, 0};
    zVECTOR3 velocity{0, 0, 0};  // units per millisecond
    float deathTime = 0;
    // The values that change at constant speeds, in the order of their speeds
    // below (updated together; alpha and colour are read as one group).
    float alpha = 0;
    float color[3] = {0, 0, 0};
    float size[2] = {0, 0};
    float alphaSpeed = 0;
    float colorSpeed[3] = {0, 0, 0};
    float sizeSpeed[2] = {0, 0};
    float driftPhase = 0;
    zCPolyStrip* trail = nullptr;  // one reference
};

// The per-frame callback that advances the effects that were not drawn.
class zCPFXPerFrameCallback : public zCWorldPerFrameCallback {
public:
    void DoWorldPerFrameCallback(zCWorld* world, zCViewCamera* camera) override;
    static void ProcessActiveList();
    static zCPFXPerFrameCallback s_instance;
};

// Counts of the last pass over the active list (the statistics overlay).
struct zTPFXStatistics {
    int numPFX = 0;
    int numRendered = 0;
    int numUpdated = 0;
    int numFreezing = 0;
    int numInactive = 0;
    int numParticles = 0;
};

class zCParticleFX : public zCVisual {
    zCLASS_DECLARATION(zCParticleFX);

public:
    static constexpr int kPoolSize = 4096;

    // Switch bits of `flags`.
    enum : uint8_t {
        FLAG_OWNS_DEFINITION = 0x01,
        FLAG_KEEP_ALIVE_WHEN_EMPTY = 0x02,
        FLAG_FINISHED = 0x04,
        FLAG_EMISSION_STOPPED = 0x08,
        FLAG_UPDATE_WHEN_HIDDEN = 0x10,
        FLAG_UNDERWATER_ONLY = 0x20,
    };

    zCParticleFX();
    ~zCParticleFX() override;

    // ---- the particle system ----
    // Pool, particle meshes and definitions (engine start-up).
    static void InitParticleSystem();
    // The pool and the two particle meshes alone (without the script).
    static void InitParticlePool();
    static void CleanupParticleSystem();
    // (Re)reads every definition from "system\ParticleFX.src".
    static void ParseEmitterScript();
    // Exactly this name (case-sensitive); null when absent.
    static zTPFXEmitterDef* FindEmitterDef(const zSTRING& name);
    // A new effect on an object of its own at the position (no collision,
    // never archived); the object holds the effect. The caller assigns an
    // emitter, inserts the object into a world and releases both.
    static zCParticleFX* NewOnCarrier(const zVECTOR3& position, zCVob*& carrier);
    static int GetNumEmitterDefs() { return static_cast<int>(s_emitterDefs.size()); }
    static zTPFXEmitterDef* GetEmitterDefAt(int index) { return s_emitterDefs[static_cast<size_t>(index)]; }
    // The particle parser (created on first use, kept; null before).
    static zCScriptParser* GetParser() { return s_parser; }
    static zTPFXEmitterDef& GetDefaultEmitterDef() { return s_defaultDef; }
    static zCMesh* GetPartMeshTri() { return s_partMeshTri; }
    static zCMesh* GetPartMeshQuad() { return s_partMeshQuad; }
    // Records in use and free.
    static int GetNumParticlesInUse();
    static int GetNumParticlesFree() { return kPoolSize - GetNumParticlesInUse(); }
    // The name rule: everything from the first "." removed, upper case.
    static zSTRING NormalizeEmitterName(const zSTRING& name);

    // ---- switches read by every effect ----
    // [ENGINE] zAmbientPFXEnabled, console "ZTOGGLE AMBIENTPFX".
    static int s_ambientPFXEnabled;
    // [ENGINE] zWindEnabled; the outdoor sky clears it.
    static int s_windEnabled;
    // Console "ZTOGGLE PFXINFOS".
    static int s_showStatistics;
    // Where the statistics lines go (x, y in the screen view's virtual units);
    // the interface installs its screen writer, null writes nothing.
    static void (*s_writeStatisticsLine)(int x, int y, const zSTRING& text);
    static const zTPFXStatistics& GetLastStatistics() { return s_statistics; }
    // Lines of the overlay for the given counts.
    static void WriteStatistics(const zTPFXStatistics& statistics);

    // ---- assignment and emission ----
    int AssignEmitter(zTPFXEmitterDef* definition, int ownCopy);
    int AssignEmitterByName(const zSTRING& name, int ownCopy);
    int AssignEmitterAndStart(zTPFXEmitterDef* definition, int ownCopy);
    int AssignEmitterByNameAndStart(const zSTRING& name, int ownCopy);
    // A new effect of the file name's definition, started; null when unknown.
    static zCParticleFX* CreateByName(const zSTRING& fileName);
    void EmitParticles();
    void StopEmitting() { flags |= FLAG_EMISSION_STOPPED; }
    void RestartEmission();
    void ReleaseParticles();
    int CalcIsDead();
    // One update pass without drawing (per-frame callback).
    void ProcessParticles();
    void UpdateLifeState();

    // ---- queries and switches ----
    zTPFXEmitterDef* GetEmitter() const { return definition; }
    zTPFXParticle* GetFirstParticle() const { return firstParticle; }
    zCVob* GetVob() const { return vob; }
    zCQuadMark* GetQuadMark() const { return quadMark; }
    float GetEffectTime() const { return effectTime; }
    float GetTimeScale() const { return timeScale; }
    void SetTimeScale(float scale) { timeScale = scale; }
    float GetScaledFrameTime() const { return scaledFrameTime; }
    float GetLastDrawnTime() const { return lastDrawnTime; }
    bool GetSwitch(uint8_t bit) const { return (flags & bit) != 0; }
    void SetSwitch(uint8_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
    bool IsEmissionStopped() const { return GetSwitch(FLAG_EMISSION_STOPPED); }
    void SetKeepAliveWhenEmpty(bool on) { SetSwitch(FLAG_KEEP_ALIVE_WHEN_EMPTY, on); }
    void SetUpdateWhenHidden(bool on) { SetSwitch(FLAG_UPDATE_WHEN_HIDDEN, on); }
    void SetUnderwaterOnly(bool on) { SetSwitch(FLAG_UNDERWATER_ONLY, on); }
    bool IsChildStarted() const { return childStarted != 0; }
    void SetBBox(const zTAlignedBox3D& box) { bbox = box; }
    const zTAlignedBox3D& GetBBox() const { return bbox; }
    bool IsInActiveList() const;

    // ---- the visual ----
    bool Render(zTRenderContext& renderContext) override;
    bool HasLocalBBox() const override { return false; }
    zTAlignedBox3D GetBounds() override;
    zSTRING GetVisualName() override;
    bool IsVisualFinished() override { return GetSwitch(FLAG_FINISHED); }
    void OnAttachToVob(zCVob* vob) override;
    const void* GetBatchKey() override { return definition; }
    bool SupportsRayTrace() override { return false; }
    void OnVobEnterWorld(zCVob* vob, zCWorld* world) override;
    const zSTRING* ExtensionAt(int index) const override;
    bool UsesAlphaTest() override { return false; }
    zCVisual* CreateFromFile(const zSTRING& fileName) override { return CreateByName(fileName); }

    // ---- the active list ----
    static int GetNumActive() { return s_numActive; }
    static zCParticleFX* GetActiveHead() { return s_activeHead; }
    // Forgets the frame stamp of the per-frame callback (tests, level change).
    static void ResetFrameStamp() { s_lastProcessedFrame = -1; }

protected:
    friend class zCPFXPerFrameCallback;
    friend struct zTPFXEmitterDef;

    void UpdateParticle(zTPFXParticle* p);
    void ChildEmitterStep();
    int ComputeEmissionCount();
    float ComputeShapeScale();
    void ReleaseParticle(zTPFXParticle* p);
    // Releases the dead particles, then calls `visit` for every survivor in
    // list order.
    template <class Visit>
    void ForEachLivingParticle(Visit&& visit);
    // The same in one pass over the array: `visit` must not add or release
    // particles.
    template <class Visit>
    void VisitLivingInArray(Visit&& visit);
    bool IsStillEmitting() const;
    void RefreshVobBBox();
    void ResetBBoxToVob();
    zVECTOR3 WorldPositionOf(const zTPFXParticle& p) const;
    zMATRIX4 PlacementMatrix() const;
    void LinkToActiveHead();
    void UnlinkFromActive();
    void DestroyOwnDefinition();
    bool DrawParticle(zTPFXParticle* p, const zMATRIX4& worldToCamera, zCMesh* mesh,
                      zCVertexTransform* const* transforms);
    // Camera-space corners of a camera-facing particle (not the VOB
    // orientation); false when it is at most 35 units in front of the camera.
    bool CameraSpaceCorners(const zTPFXParticle& p, const zMATRIX4& worldToCamera, bool quad, zVECTOR3* corners) const;
    // Writes the particle into the open batch; false when it must be drawn
    // as a polygon instead (no room, or a corner behind the near depth).
    bool BatchParticle(zTPFXParticle* p, const zMATRIX4& worldToCamera, bool quad, zCPFXBatchWriter& writer,
                       const float (*uv)[2]);
    // The texture to draw this frame (the animation frame of a texture with
    // frames); steps the effect's animation once per call.
    zCTexture* StepTextureAnimation();
    // Whether UpdateParticle reduces to the plain motion for this effect
    // (no drift, collision, emitter frame or followed direction).
    bool UsesPlainUpdate() const;
    // UpdateParticle for effects that use the plain motion.
    void UpdateParticlePlain(zTPFXParticle* p, float dt, bool growBox);
    // Releases the dead particles (the list and the array stay in step).
    void RemoveDeadParticles();
    // The plain motion of every living particle (undrawn effects); the box
    // grows by their new positions.
    void StepPlainParticles(float dt, bool growBox);
    // Carries a particle's trail to its position.
    void ExtendTrail(zTPFXParticle* p) const;
    // Draws (into the batch) and updates every living particle of an effect
    // with camera-facing quads and the plain motion in one pass.
    void RenderPlainQuads(zCPFXBatchWriter& writer, const zMATRIX4& worldToCamera, const float (*uv)[2], zCMesh* mesh,
                          zCVertexTransform* const* transforms);
    template <bool kRiseFall>
    void RenderPlainQuadsAs(zCPFXBatchWriter& writer, const zMATRIX4& worldToCamera, const float (*uv)[2], zCMesh* mesh,
                            zCVertexTransform* const* transforms);

    zTPFXParticle* firstParticle = nullptr;
    // The same particles as the list, oldest first (the list reversed), so
    // that the passes over them need not follow the links one by one.
    std::vector<zTPFXParticle*> particleArray;
    float rateKeyCursor = 0;
    float emissionRemainder = 0;
    float childTimer = 0;
    int32_t childStarted = 0;
    float shapeScaleCursor = 0;
    float walkCursor = 0;
    float walkStep = 0;
    zTPFXEmitterDef* definition = nullptr;
    zTAlignedBox3D bbox;
    zCVob* vob = nullptr;  // not counted
    int32_t bboxCountdown = 0;
    uint8_t flags = 0;
    zCParticleFX* nextActive = nullptr;
    zCParticleFX* prevActive = nullptr;
    float effectTime = 0;
    float lastDrawnTime = 0;
    float timeScale = 1.0f;
    float scaledFrameTime = 0;
    zCQuadMark* quadMark = nullptr;  // one reference
    zTAlignedBox3D markBox;
    float invBoxHeight = 0;
    zTTexAniState texAniState;  // the texture animation of this effect
    uint32_t texAniFrame = 0;

    // ---- statics ----
    static std::vector<zTPFXEmitterDef*> s_emitterDefs;
    static zTPFXEmitterDef s_defaultDef;
    static zCScriptParser* s_parser;
    static zTPFXParticle* s_pool;
    static zTPFXParticle* s_freeList;
    static zCMesh* s_partMeshTri;
    static zCMesh* s_partMeshQuad;
    static zCParticleFX* s_activeHead;
    static zCParticleFX* s_activeTail;
    static int s_numActive;
    static int64_t s_lastProcessedFrame;
    static zTPFXStatistics s_statistics;

public:
    // The distribution cursor and step shared by the shape generators.
    static float s_uniformCursor;
    static float s_uniformStep;
    // The collision-test counter.
    static int s_collisionCounter;
    static bool s_collisionCounterSeeded;
};

// Signed random in -1..1 and unit random in 0..1 from the engine random.
float zPFXRandSigned();
float zPFXRandUnit();
