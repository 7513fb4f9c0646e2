// zCModelMeshLib: one complete set of meshes for the nodes of a model's
// skeleton: a progressive mesh for each node that carries a rigid mesh and
// the soft skins that deform with several nodes. Libraries are named objects
// (the base name of their mesh file) and are stored in model mesh files
// (".MDM") in "DIR_COMPILED_ANIMS"; an ".MDL" holds the hierarchy chunks of a
// prototype followed by the mesh chunks.
//
// Mesh file chunks: 0xD000 version (soft-skin version << 24 | mesh version
// << 8 | 6), 0xD010 source stamp and name, 0xD020 node mesh count and node
// names followed by the meshes' own chunks, 0xD030 node checksum and skin
// count followed by the skins' own chunks, 0xD040 end.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/mesh/zModelChunk.h"

#include <cstdint>
#include <vector>

class zCModel;
class zCModelPrototype;
class zCMeshSoftSkin;
class zCProgMeshProto;
class zCVisual;

class zCModelMeshLib : public zCObject {
    zCLASS_DECLARATION(zCModelMeshLib)
public:
    struct NodeMesh {
        zCVisual* visual = nullptr;  // one reference
        int nodeIndex = 0;
    };

    zCModelMeshLib() = default;
    ~zCModelMeshLib() override;

    static uint32_t GetFileVersion();

    // Exactly one of destProto and destModel (both: assertion; neither:
    // false). A loaded library of the file's base name is used again;
    // otherwise the file is read (and converted from its source first when
    // it cannot be read). With outLib the library is handed to the caller
    // (one reference) instead of being applied. Names must stay below the
    // data directories.
    static bool LoadMDM(const zSTRING& fileName, zCModelPrototype* destProto, zCModel* destModel,
                        zCModelMeshLib** outLib);
    // The mesh chunks at the reader's position; baseName names the library
    // and the skins.
    static bool LoadMDM(zCModelByteReader& reader, const zSTRING& baseName, zCModelPrototype* destProto,
                        zCModel* destModel, zCModelMeshLib** outLib);
    static bool LoadMDMFile(const zSTRING& fileName, zCModelPrototype* destProto, zCModel* destModel,
                            zCModelMeshLib** outLib);
    // Builds the mesh file from its ASC source; false while no ASC reader is
    // plugged in (as for a missing source).
    static bool ConvertMDM(const zSTRING& fileName, zCModelPrototype* proto);

    void BuildFromPrototype(zCModelPrototype* proto);
    void SaveMDM(zCModelPrototype* proto);
    void WriteMDMChunks(std::vector<uint8_t>& out, zCModelPrototype* proto);
    // An ".MDL": the prototype's hierarchy chunks, then the mesh chunks of a
    // library built from it.
    static void WriteMDL(std::vector<uint8_t>& out, zCModelPrototype* proto);

    void ApplyToModel(zCModel* model);
    void ApplyToPrototype(zCModelPrototype* proto);
    // Virtual, so that a model can drop its libraries without linking the
    // mesh file code.
    virtual void RemoveFromModel(zCModel* model);
    // The visual as a progressive mesh (its class or a derived one), else null.
    static zCProgMeshProto* IsProgMesh(zCVisual* visual);

    void ReleaseEntries();

    // The prototype's mesh file and ASC/".MDL" loading (installed as the
    // prototype's loaders by the progressive mesh code).
    static bool LoadPrototypeMDM(zCModelPrototype* proto, const zSTRING& name);
    static bool LoadPrototypeASC(zCModelPrototype* proto, const zSTRING& name);

    std::vector<NodeMesh> meshNodeList;
    std::vector<zCMeshSoftSkin*> meshSoftSkinList;  // one reference each

    // Reads an ASC source into the prototype (its meshes and, with the node
    // flag, its node tree); plugged in by the source reader. Null: no reader.
    using AscMeshLoader = bool (*)(zCModelPrototype* proto, const zSTRING& ascName, int loadFlags);
    static AscMeshLoader s_ascMeshLoader;
};

class zCTexture;

// The textures of a node's visual or of an applied mesh library, and the
// animation frame each shows in channels 0 and 1. No references are held.
class zCModelTexAniState {
public:
    static constexpr int kMaxTextures = 4;

    int textureCount = 0;
    zCTexture* textures[kMaxTextures] = {};
    int frames[2][kMaxTextures] = {};

    // Channel above 1: nothing. Otherwise every listed texture whose name
    // contains namePart (all for null) shows the frame in that channel.
    void SetChannelVariation(int channel, int frame, const char* namePart);
    // Puts the frames onto the listed textures.
    void UpdateTexList();
    void BuildFromMeshLib(const zCModelMeshLib* lib);
    // From a node visual: static meshes, soft skins and other progressive
    // meshes.
    void BuildFromVisual(zCVisual* visual);
    // More than four textures: a Fault and an empty list.
    void SetTexList(const std::vector<zCTexture*>& collected);
    static void Collect(zCVisual* visual, std::vector<zCTexture*>& into);
};
