// Small skeletons and synthetic animations built in code for the model tests
// and the model fuzz seeds and benchmarks: a chain of nodes below "BIP01",
// animations from a function of (frame, node) to a matrix.
#pragma once

#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"

#include <cmath>
#include <functional>
#include <vector>

namespace modeltest {

// Nodes "BIP01" (root), "BIP01 N1" ... as a chain, each 10 units above its parent.
inline void MakeSkeleton(zCModelPrototype& proto, int nodeCount) {
    zTModelProtoNode* parent = nullptr;
    for (int n = 0; n < nodeCount; ++n) {
        zMATRIX4 m;
        m.SetToIdentity();
        if (n > 0) m.SetPosition(zVECTOR3(0, 10, 0));
        parent = proto.AddNode(n == 0 ? zSTRING("BIP01") : zSTRING("BIP01 N") + zSTRING(n), parent, m);
    }
    proto.nodeListChecksum = proto.CalcNodeListChecksum();
    proto.bbox3D = zTAlignedBox3D(zVECTOR3(-10, 0, -10), zVECTOR3(10, 50, 10));
    proto.bbox3DCollDet = zTAlignedBox3D(zVECTOR3(-5, 0, -5), zVECTOR3(5, 40, 5));
}

using TrafoFn = std::function<zMATRIX4(int frame, int node)>;

// An animation of every node of the prototype (one reference for the caller).
inline zCModelAni* MakeAni(zCModelPrototype& proto, const zSTRING& name, int frames, const TrafoFn& fn,
                           float fps = 25.0f) {
    auto* ani = new zCModelAni;
    ani->aniName = name;
    ani->fps = fps;
    const int nodes = proto.GetNumNodes();
    ani->numNodes = static_cast<int16_t>(nodes);
    ani->numFrames = static_cast<int16_t>(frames);
    ani->nodeList = new zTModelProtoNode*[static_cast<size_t>(nodes)];
    std::vector<std::vector<zMATRIX4>> trafos(static_cast<size_t>(nodes));
    for (int n = 0; n < nodes; ++n) {
        ani->nodeIndexList.push_back(n);
        ani->nodeList[n] = proto.nodeList[static_cast<size_t>(n)];
        if (!proto.nodeList[static_cast<size_t>(n)]->parentNode) ani->rootNodeIndex = n;
        for (int f = 0; f < frames; ++f) trafos[static_cast<size_t>(n)].push_back(fn(f, n));
    }
    const float saved = zCModelAni::s_maxFps;
    zCModelAni::s_maxFps = -1;
    ani->SetSamples(trafos);
    zCModelAni::s_maxFps = saved;
    ani->aniBox = zTAlignedBox3D(zVECTOR3(-20, 0, -20), zVECTOR3(20, 60, 20));
    return ani;
}

inline zMATRIX4 Translation(const zVECTOR3& p) {
    zMATRIX4 m;
    m.SetToIdentity();
    m.SetPosition(p);
    return m;
}

inline zMATRIX4 RotationY(float radians, const zVECTOR3& p = zVECTOR3(0, 0, 0)) {
    zMATRIX4 m;
    m.SetToRotation(radians, zVECTOR3(0, 1, 0));
    m.SetPosition(p);
    return m;
}

// Root moves 10 units along x per frame; other nodes still.
inline TrafoFn LinearWalk(float step = 10.0f) {
    return [step](int f, int n) {
        return n == 0 ? Translation(zVECTOR3(step * f, 0, 0)) : Translation(zVECTOR3(0, 10, 0));
    };
}

// Root turns 0.1 radians about y per frame.
inline TrafoFn RotatingRoot(float step = 0.1f) {
    return [step](int f, int n) { return n == 0 ? RotationY(step * f) : Translation(zVECTOR3(0, 10, 0)); };
}

// Every node holds one rotation about y (radians) and the root one position.
inline TrafoFn Pose(float radians, const zVECTOR3& rootPos = zVECTOR3(0, 0, 0)) {
    return [radians, rootPos](int, int n) { return RotationY(radians, n == 0 ? rootPos : zVECTOR3(0, 10, 0)); };
}

}  // namespace modeltest

#include <cstdint>
#include <cstring>

namespace modeltest {

struct Chunk {
    uint16_t id;
    uint32_t length;
    size_t data;  // offset of the chunk's data
};

inline std::vector<Chunk> Chunks(const std::vector<uint8_t>& bytes) {
    std::vector<Chunk> chunks;
    size_t pos = 0;
    while (pos + 6 <= bytes.size()) {
        Chunk c;
        c.id = static_cast<uint16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        std::memcpy(&c.length, &bytes[pos + 2], 4);
        c.data = pos + 6;
        chunks.push_back(c);
        pos = c.data + c.length;
    }
    return chunks;
}

inline std::vector<uint16_t> ChunkIds(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> ids;
    for (const Chunk& c : Chunks(bytes)) ids.push_back(c.id);
    return ids;
}

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
}

inline void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

}  // namespace modeltest

#include "engine/mesh/zModel.h"

namespace modeltest {

// Stands in for the ASC reader: a 10-frame walk of every node.
inline zCModelAni* WalkFromSource(zCModelPrototype* proto, const zSTRING&, const zSTRING& name, int, int, float) {
    return MakeAni(*proto, name, 10, LinearWalk(), 25.0f);
}

// A model on the prototype that starts every animation in turn (with the
// modes 0 and 2 and blend coordinates) and steps it; for fuzz targets.
inline void PlayAll(zCModelPrototype* proto, int steps = 3) {
    proto->AddReference();
    auto* model = new zCModel(proto);
    for (int id = 0; id < proto->GetNumAni(); ++id) {
        model->PlayAniById(id, id % 3 == 2 ? 2 : 0);
        model->SetAniBlendCoords(id, 0.75f, 0.25f);
        for (int s = 0; s < steps; ++s) model->StepAnimations(40.0f);
    }
    model->SetModelScale(zVECTOR3(2, 2, 2));
    for (int s = 0; s < steps; ++s) model->StepAnimations(400.0f);
    model->StopAnisInLayers(-1000000, 1000000);
    model->Release();
}

}  // namespace modeltest
