// zCModelAni: one named motion of a model prototype. It holds one packed
// sample (rotation and position) per frame and animated node, plus what the
// player needs to start and mix it: kind, layer, blend speeds, direction,
// flags, follow-up animation, events and box. The frames are stored once per
// animation in the compiled animation file (".MAN").
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"
#include "engine/spatial/zBBox3D.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class zCModelPrototype;
class zCSoundFX;
struct zTModelProtoNode;
struct zTPFXEmitterDef;

// Kinds of animations.
enum zTMdl_AniType : int {
    zMDL_ANI_TYPE_NORMAL = 0,
    zMDL_ANI_TYPE_BLEND = 1,
    zMDL_ANI_TYPE_SYNC = 2,
    zMDL_ANI_TYPE_ALIAS = 3,
    zMDL_ANI_TYPE_BATCH = 4,
    zMDL_ANI_TYPE_COMB = 5,
    zMDL_ANI_TYPE_DISABLED = 6,
};

// Flag bits of an animation.
enum : int {
    zMDL_ANIFLAG_ROTATE = 0x01,  // "R": root rotation becomes root motion
    zMDL_ANIFLAG_MOVE = 0x02,  // "M": root translation becomes root motion
    zMDL_ANIFLAG_QUEUE = 0x04,  // "E": queued behind the running animation of the layer
    zMDL_ANIFLAG_FLY = 0x08,  // "F": the model flies while it plays
    zMDL_ANIFLAG_IDLE = 0x10,  // part of "I": a far model may skip its step
    zMDL_ANIFLAG_STATIC = 0x20,  // "P" (and "I"), or derived: the root stays in place horizontally
    zMDL_ANIFLAG_CLOSED = 0x40,  // derived: first and last root positions less than 1 unit apart
};

// Event kinds.
enum zTMdl_AniEventType : int {
    zMDL_EVENT_TAG = 0,
    zMDL_EVENT_SOUND = 1,
    zMDL_EVENT_SOUND_GRND = 2,
    zMDL_EVENT_SWAPMESH = 4,
    zMDL_EVENT_PFX = 6,
    zMDL_EVENT_PFX_GRND = 7,
    zMDL_EVENT_PFX_STOP = 8,
    zMDL_EVENT_SETMESH = 9,
    zMDL_EVENT_MM_STARTANI = 10,
    zMDL_EVENT_CAM_TREMOR = 11,
};

constexpr int zMDL_MAX_EVENTS = 63;  // the event count is a 6-bit field
constexpr float zMDL_MAX_FLOAT = 3.4028235e38f;

struct zTAniEvent {
    zTAniEvent() = default;
    ~zTAniEvent();
    zTAniEvent(const zTAniEvent&) = delete;
    zTAniEvent& operator=(const zTAniEvent&) = delete;

    int kind = 0;
    int frame = 0;
    zSTRING tag;
    zSTRING texts[4];
    float values[4] = {0, 0, 0, 0};
    std::vector<zCSoundFX*> sounds;  // one reference each; null entries allowed
    std::vector<zTPFXEmitterDef*> emitters;
};

// 12 bytes: three rotation codes, three position codes.
struct zTAniSample {
    uint16_t rotation[3];
    uint16_t position[3];

    static constexpr float kRotationStep = 2.1f / 65535.0f;
    void PackQuat(const zQUATERNION& q);
    zQUATERNION UnpackQuat() const;
    void PackTrans(const zVECTOR3& p, float posMin, float posScale);
    zVECTOR3 UnpackTrans(float posMin, float posScale) const;
};
static_assert(sizeof(zTAniSample) == 12);

class zCModelAni : public zCObject {
    zCLASS_DECLARATION(zCModelAni) public : zCModelAni() = default;
    ~zCModelAni() override;

    zSTRING aniName;
    zSTRING ascName;
    int aniId = 0;
    zSTRING aliasName;
    std::vector<zCModelAni*> combAnis;  // not counted: the prototype owns them
    int layer = 0;
    float blendInSpeed = 0;
    float blendOutSpeed = 0;
    zTAlignedBox3D aniBox;
    float collisionVolumeScale = 1.0f;
    zCModelAni* nextAni = nullptr;
    zSTRING nextAniName;
    zTAniEvent* events = nullptr;  // numEvents records, owned unless an alias
    float fps = 0;
    float fpsSource = 0;
    int rootNodeIndex = -1;
    std::vector<int> nodeIndexList;
    zTModelProtoNode** nodeList = nullptr;  // numNodes entries, owned unless an alias
    zTAniSample* samples = nullptr;  // numFrames * numNodes, frame-major
    float samplePosMin = 0;
    float samplePosScale = 0;
    int16_t numFrames = 0;
    int16_t numNodes = 0;
    int aniType = 0;  // 6 bits
    int aniDir = 0;  // 0 forward, 1 reverse
    int numEvents = 0;  // 0..63
    int aniFlags = 0;  // 8 bits

    const zSTRING& GetAniName() const { return aniName; }
    int GetAniId() const { return aniId; }
    int GetAniType() const { return aniType; }
    int GetLayer() const { return layer; }
    int GetNumFrames() const { return numFrames; }
    int GetNumNodes() const { return numNodes; }
    // The "CVS:" scale, 0..10, that the character collision reads.
    float GetCollisionVolumeScale() const { return collisionVolumeScale; }
    bool IsFlyAni() const { return (aniFlags & zMDL_ANIFLAG_FLY) != 0; }

    const zTAniSample& Sample(int frame, int node) const { return samples[frame * numNodes + node]; }
    zQUATERNION GetSampleRotation(int frame, int node) const { return Sample(frame, node).UnpackQuat(); }
    zVECTOR3 GetSamplePosition(int frame, int node) const {
        return Sample(frame, node).UnpackTrans(samplePosMin, samplePosScale);
    }
    zVECTOR3 GetAniTranslation() const;

    // trafos[node][sourceFrame]: the animated nodes' matrices per source frame.
    void SetSamples(const std::vector<std::vector<zMATRIX4>>& trafos);
    void SetFlagsFromString(const zSTRING& flags);
    void CalcStaticRootFlag();
    // Sets flag bit 6 from the first and last root positions.
    void CalcClosedRootFlag();
    void PrepareCaches();

    int ResolveAlias(zCModelPrototype* proto);
    int ResolveComb(zCModelPrototype* proto);

    // Writes DIR_COMPILED_ANIMS\<proto name>-<ani name>.MAN.
    bool SaveMAN(zCModelPrototype* proto, const zSTRING& definitionLine);
    // 1 when read whole, 0 when the caller must rebuild the animation.
    int LoadMAN(const zSTRING& nameTail, zCModelPrototype* proto, const zSTRING& definitionLine);
    // The file's bytes; LoadMANBytes reads them (autoConvert checks included).
    void WriteMAN(std::vector<uint8_t>& out, zCModelPrototype* proto, const zSTRING& definitionLine);
    int LoadMANBytes(const uint8_t* data, size_t size, zCModelPrototype* proto, const zSTRING& definitionLine);

    // The global frame-rate limit of the next SetSamples (-1: none).
    static float s_maxFps;

    // Frees events (unless shared) and makes count fresh records.
    void SetEvents(zTAniEvent* newEvents, int count);

private:
    bool IsAlias() const { return aniType == zMDL_ANI_TYPE_ALIAS && sharesData; }
    void FreeOwnedData();
    bool sharesData = false;  // alias: nodeList, samples and events belong to the target
};

// A frame number as an int: truncated toward zero, limited to +-1e9, 0 for NaN
// (frames come from files and scripts and are used as indices).
inline int zMdlFrameToInt(float frame) {
    if (!(frame == frame)) return 0;
    if (frame >= 1e9f) return 1000000000;
    if (frame <= -1e9f) return -1000000000;
    return static_cast<int>(frame);
}

// Name order of animations: bytes over the shorter length, then the shorter first.
int zModelAniNameCompare(const zSTRING& a, const zSTRING& b);
