// zCMeshSoftSkin: the deformable mesh of a skeletal model, a progressive mesh
// whose every position is bound to one or more model nodes with weights. The
// model passes one node-to-camera matrix per node each frame; the skin blends
// the weighted node-space positions and draws through the dynamic path.
//
// Weight stream: per position a u32 count n, then n records of 17 bytes
// (f32 weight, 3 x f32 position in the node's space, u8 node index), packed.
// The first weight names the position's home node: its position normal is
// kept in that node's space.
#pragma once

#include "engine/mesh/zProgMesh.h"

#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct zTVobLightSet;

struct zTSkinWeight {
    float weight;
    zVECTOR3 position;
    uint8_t nodeIndex;
};
#pragma pack(pop)
static_assert(sizeof(zTSkinWeight) == 17);

class zCMeshSoftSkin : public zCProgMeshProto {
    zCLASS_DECLARATION(zCMeshSoftSkin)
public:
    zCMeshSoftSkin() = default;
    ~zCMeshSoftSkin() override;

    // The skin's part of the model mesh file: 0xE100 (version 4), the mesh
    // chunks, the weight stream, the extra records, the node indices and
    // boxes, 0xE110.
    int SaveMRM(zCChunkWriter& writer) override;
    // 1 on success; 0 for another version or a damaged skin (with a Fault).
    int LoadMRM(zCModelByteReader& reader) override;
    static int GetFileVersion() { return 4; }

    // ---- building ----
    void AllocWeightStream(int numPositions, int numWeights);
    void AddWeightCount(int n);
    void AddWeight(const zTSkinWeight& weight);
    void BuildNodeIndexList();
    void BuildNodeBoxes();

    // ---- reading the stream ----
    // The weights of position i (empty when the stream is short).
    int GetNumWeights(int position) const;
    zTSkinWeight GetWeight(int position, int k) const;

    // Camera-space positions of every position: below fraction 0.6 only the
    // first weight's node (weight ignored), else the weighted sum. Node
    // indices outside the matrix list leave the position at the origin.
    void SkinPositions(const std::vector<zMATRIX4>& nodeMatrices, float fraction, float fatness,
                       std::vector<zVECTOR3>& out) const;
    // Each position's normal turned by its first weight's node matrix
    // (zero for a position without weights or node).
    void SkinNormals(const std::vector<zMATRIX4>& nodeMatrices, std::vector<zVECTOR3>& out) const;
    // Chooses the detail, skins and draws through the dynamic path; 1 when
    // drawn.
    int RenderSkin(zTRenderContext& ctx, const std::vector<zMATRIX4>& nodeMatrices, zTVobLightSet* lightSet,
                   float fatness);

    std::vector<int> nodeIndices;
    std::vector<zTOrientedBox3D*> nodeBoxes;  // owned
    std::vector<uint8_t> extraRecords;  // 16 bytes each, never filled
    std::vector<uint8_t> weightStream;

private:
    void ClearSkin();
    // Offsets of every position's count in the stream; false when the
    // stream does not hold exactly one entry per position.
    bool IndexStream();
    std::vector<uint32_t> positionOffsets;
    size_t writeCursor = 0;
};
