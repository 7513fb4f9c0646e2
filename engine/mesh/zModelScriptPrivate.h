// What the model-script parser and the compiled-script reader share: the
// statements carried out with their parsed arguments, the event records, and
// the chunk ids of the compiled script. Only the model files include it.
#pragma once

#include "engine/mesh/zModelChunk.h"
#include "engine/mesh/zModelProto.h"

#include <vector>

enum : uint16_t {
    zMSB_HEADER = 0xF000,
    zMSB_SOURCE = 0xF100,
    zMSB_MODEL = 0xF200,
    zMSB_MODEL_END = 0xF2FF,
    zMSB_MESHANDTREE = 0xF300,
    zMSB_REGISTERMESH = 0xF400,
    zMSB_ANIENUM = 0xF500,
    zMSB_ANIMAXFPS = 0xF510,
    zMSB_ANI = 0xF520,
    zMSB_ANIALIAS = 0xF530,
    zMSB_ANIBLEND = 0xF540,
    zMSB_ANISYNC = 0xF550,
    zMSB_ANIBATCH = 0xF560,
    zMSB_ANICOMB = 0xF570,
    zMSB_ANIDISABLE = 0xF580,
    zMSB_MODELTAG = 0xF590,
    zMSB_EVENTS = 0xF5A0,
    zMSB_EVENT_SFX = 0xF5A1,
    zMSB_EVENT_SFXGRND = 0xF5A2,
    zMSB_EVENT_TAG = 0xF5A3,
    zMSB_EVENT_PFX = 0xF5A4,
    zMSB_EVENT_PFXSTOP = 0xF5A5,
    zMSB_EVENT_PFXGRND = 0xF5A6,
    zMSB_EVENT_SETMESH = 0xF5A7,
    zMSB_EVENT_SWAPMESH = 0xF5A8,
    zMSB_EVENT_MMSTARTANI = 0xF5A9,
    zMSB_EVENT_CAMTREMOR = 0xF5AA,
    zMSB_EVENTS_END = 0xF5AF,
    zMSB_ANIENUM_END = 0xF5FF,
    zMSB_END = 0xFFFF,
};
constexpr uint32_t zMSB_VERSION = 1;
constexpr int zMDL_MAX_EVENT_LINES = 16;
constexpr int zMDL_MAX_BATCH = 4;

// The arguments of one ANI statement.
struct zTMdsAniArgs {
    zSTRING name;
    int layer = 0;
    zSTRING next;
    float blendIn = 0, blendOut = 0;
    zSTRING flags;
    zSTRING asc;
    zSTRING dir;
    int firstFrame = 0, lastFrame = 0;
    float fps = 25.0f;
    float speed = 0;
    float cvs = 1.0f;
};

// ANIALIAS, ANIBLEND, ANISYNC, ANICOMB, ANIDISABLE (the fields each uses).
struct zTMdsLinkArgs {
    zSTRING name;
    int layer = 0;
    zSTRING next;
    float blendIn = 0, blendOut = 0;
    zSTRING flags;
    zSTRING target;  // alias: the aliased animation; comb: the base name
    zSTRING dir;
    int count = 0;  // comb: number of components
};

// One event line, by its compiled chunk id.
struct zTMdsEventArgs {
    uint16_t chunk = 0;  // 0: unknown kind (an empty record)
    int frame = 0;  // as written in the script
    zSTRING name1, name2;
    zSTRING texts[5];
    float values[4] = {0, 0, 0, 0};
};

struct zTModelScriptState {
    explicit zTModelScriptState(zCModelPrototype* p) : proto(p) {}

    zCModelPrototype* proto;
    zCChunkWriter* writer = nullptr;  // the compiled script being written (parser only)
    zSTRING scriptDir;
    zSTRING scriptName;  // the file the statements come from, for the messages
    std::vector<zSTRING> registeredMeshes;

    // " (in <script>)": what a message about a statement ends with.
    zSTRING Where() const { return zSTRING(" (in ") + scriptName + ")"; }

    // animation list
    float maxFps = 25.0f;
    zCModelAni* current = nullptr;
    int firstFrame = 0;
    float eventFps = 0;
    bool meshLoadedForBoxes = false;
    bool dontUseMesh = false;

    void StartAniList();
    void EndAniList();
    void MeshAndTree(const zSTRING& source, bool dontUse);
    void RegisterMesh(const zSTRING& name);
    // manLine: the line handed to the animation file check; saveLine: the
    // line stored when the animation is rebuilt.
    void Ani(const zTMdsAniArgs& a, const zSTRING& manLine, const zSTRING& saveLine);
    void Alias(const zTMdsLinkArgs& a);
    void Blend(const zTMdsLinkArgs& a);
    void Sync(const zTMdsLinkArgs& a);
    void Comb(const zTMdsLinkArgs& a);
    void Disable(const zSTRING& name);
    void Batch(const zSTRING& name, const std::vector<zSTRING>& names);
    void ModelTag(const zSTRING texts[5]);
    // Fills the record from the event's arguments (frame conversion included).
    void FillEvent(zTAniEvent& record, const zTMdsEventArgs& e, float frameScale) const;
    float EventFrameScale() const;
    void WriteEventChunk(const zTMdsEventArgs& e);

private:
    zCModelAni* AddOrDrop(zCModelAni* ani);
};

// Blend time to speed: 1 / t, or the largest float for 0.
float zModelBlendSpeed(float seconds);
