// Model mesh libraries and the model mesh file (".MDM"); a prototype's ".MDL".
// The reader treats the file as untrusted: node names that the target lacks
// drop their mesh with a Fault, and a damaged mesh or skin fails the read.
#include "engine/mesh/zModelMeshLib.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zSoftSkin.h"

// Carries node meshes and soft skins between ASC sources, compiled mesh files, prototypes and
// models. A load first looks for a living library of the same base name, then reads the compiled
// file, and as a last step builds that file from the source and reads it again. Node meshes are
// tied to their targets by node index, skins by the checksum of the node hierarchy. A library
// holds a reference on each entry, and a model keeps the library itself referenced until it is
// removed.
zCLASS_DEFINITION(zCModelMeshLib, zCObject, zCLASS_FLAG_TRACK_OBJECTS, 0)

zCModelMeshLib::AscMeshLoader zCModelMeshLib::s_ascMeshLoader = &zModelLoadAscMeshes;

namespace {

// With the mesh library code the model scripts read ASC sources.
const bool s_ascScriptHooks = [] {
    // The hooks are set during static initialisation. The prototype's own definitions start them
    // as constant null pointers, which happens earlier, so the values stored here are not
    // overwritten.
    zCModelPrototype::s_ascAniLoader = &zModelLoadAscAni;
    zCModelPrototype::s_ascTreeLoader = &zModelLoadAscTree;
    zCModelPrototype::s_aniBoxCalc = [](zCModelPrototype* proto, zCModelAni* ani) { proto->CalcAniBBox(ani); };
    // Converts by use: a short-lived model applies the library, which builds the compiled file if
    // it can't be read, and then removes it again. If applying failed, RemoveMeshLib finds no
    // record and changes nothing.
    zCModelPrototype::s_meshConverter = [](zCModelPrototype* proto, const zSTRING& name) {
        auto* model = new zCModel(proto);
        model->ApplyMeshLib(name);
        model->RemoveMeshLib(name);
        model->Release();
    };
    return true;
}();

}  // namespace

namespace {

// The ids are part of the file format, so changing one makes existing files unreadable. LoadMDM
// skips ids it doesn't know by their length.
enum : uint16_t {
    kChunkHeader = 0xD000,
    kChunkSource = 0xD010,
    kChunkNodeMeshes = 0xD020,
    kChunkSoftSkins = 0xD030,
    kChunkEnd = 0xD040,
};

// Base name without directory and extension, upper case.
zSTRING BaseName(const zSTRING& fileName) {
    zSTRING name = fileName;
    name.MakeUpperCase();
    // The directory goes first, so that a dot in a directory name is not taken for the start of an
    // extension. Only the last dot then counts: "Dir.x\Body.v2.asc" becomes "BODY.V2".
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name;
}

// Without options the text is empty and the source name stands without a directory.
zSTRING AnimDirText() { return zoptions ? zoptions->GetDirectoryText(DIR_ANIMS) : zSTRING(); }

// Turns a node pointer into the index that library entries store; -1 when the model doesn't have
// the node.
int NodeIndexInModel(const zCModel* model, const zCModelNodeState* node) {
    for (int k = 0; k < model->GetNumNodes(); ++k)
        if (model->GetNode(k) == node) return k;
    return -1;
}

}  // namespace

zCModelMeshLib::~zCModelMeshLib() { ReleaseEntries(); }

// Joins the skin format's version and this format's own numbers, so a change in either refuses old
// files. A skin version of 1 gives 0x01000506. LoadMDM demands an exact match.
uint32_t zCModelMeshLib::GetFileVersion() {
    return (static_cast<uint32_t>(zCMeshSoftSkin::GetFileVersion()) << 24) + (5u << 8) + 6u;
}

// Gives back the one reference held for each entry and empties both lists, so the library can be
// filled again.
void zCModelMeshLib::ReleaseEntries() {
    for (NodeMesh& entry : meshNodeList)
        if (entry.visual) entry.visual->Release();
    meshNodeList.clear();
    for (zCMeshSoftSkin* skin : meshSoftSkinList)
        if (skin) skin->Release();
    meshSoftSkinList.clear();
}

// Null for any other kind of visual and for a null pointer, so it serves as a test as well as a
// cast.
zCProgMeshProto* zCModelMeshLib::IsProgMesh(zCVisual* visual) { return dynamic_cast<zCProgMeshProto*>(visual); }

// Replaces the contents with the prototype's current visuals and takes a reference on each. It
// also names the library after the prototype; a caller that wants another name must set it
// afterwards, as ConvertMDM does. A null prototype leaves the library empty.
void zCModelMeshLib::BuildFromPrototype(zCModelPrototype* proto) {
    ReleaseEntries();
    if (!proto) return;
    SetObjectName(proto->modelProtoName);
    for (size_t k = 0; k < proto->nodeList.size(); ++k) {
        const zTModelProtoNode* node = proto->nodeList[k];
        if (!node->visual) continue;
        // Slot nodes carry items at run time.
        if (node->nodeName.size() >= 3 && node->nodeName.compare(0, 3, "ZS_") == 0) continue;
        node->visual->AddReference();
        // The position in the prototype's node list is the key under which the mesh is later put
        // on a node, so a model must keep its nodes in the same order.
        meshNodeList.push_back({node->visual, static_cast<int>(k)});
    }
    for (zCVisual* visual : proto->meshSoftSkinList)
        if (auto* skin = dynamic_cast<zCMeshSoftSkin*>(visual)) {
            skin->AddReference();
            meshSoftSkinList.push_back(skin);
        }
}

// Appends to the buffer, which lets WriteMDL put these chunks after the hierarchy chunks. Without
// a prototype there are no node names, so node meshes are left out and the skins get checksum 0.
void zCModelMeshLib::WriteMDMChunks(std::vector<uint8_t>& out, zCModelPrototype* proto) {
    zCChunkWriter w(out);
    w.StartChunk(kChunkHeader);
    w.U32(GetFileVersion());
    w.StartChunk(kChunkSource);
    // The source is named after the library object, not the prototype, so the object name must be
    // final before this call. LoadMDM hands this line and the stamp to the check for changed
    // sources.
    const zSTRING source = AnimDirText() + GetObjectName() + ".ASC";
    zTFileTime stamp;
    zCModelPrototype::FindSourceTime(source, stamp);
    w.Time(stamp);
    w.Line(source);
    // Only progressive meshes are written.
    std::vector<const NodeMesh*> meshes;
    for (const NodeMesh& entry : meshNodeList)
        if (IsProgMesh(entry.visual) && proto && entry.nodeIndex >= 0 &&
            entry.nodeIndex < static_cast<int>(proto->nodeList.size()))
            meshes.push_back(&entry);
    if (!meshes.empty()) {
        w.StartChunk(kChunkNodeMeshes);
        w.U16(static_cast<uint16_t>(meshes.size()));
        // All names come first and then all meshes in the same order; the reader pairs them by
        // position, so the two loops must walk the same list.
        for (const NodeMesh* entry : meshes) w.Line(proto->nodeList[static_cast<size_t>(entry->nodeIndex)]->nodeName);
        for (const NodeMesh* entry : meshes) IsProgMesh(entry->visual)->SaveMRM(w);
    }
    if (!meshSoftSkinList.empty()) {
        w.StartChunk(kChunkSoftSkins);
        // Lets LoadMDM detect skins made for another node hierarchy.
        w.U32(proto ? proto->nodeListChecksum : 0);
        w.U16(static_cast<uint16_t>(meshSoftSkinList.size()));
        for (zCMeshSoftSkin* skin : meshSoftSkinList) skin->SaveMRM(w);
    }
    w.StartChunk(kChunkEnd);
    // Closes the end chunk, which has no data and which no further StartChunk would complete.
    w.EndChunk();
}

// A failed write gives only a warning. Callers learn of it when they try to read the file back.
void zCModelMeshLib::SaveMDM(zCModelPrototype* proto) {
    std::vector<uint8_t> bytes;
    WriteMDMChunks(bytes, proto);
    if (!zModelWriteCompiledFile(DIR_COMPILED_ANIMS, GetObjectName() + ".MDM", bytes))
        zERR_WARNING(zSTRING("D: MDL: could not write the mesh file ") + GetObjectName() + ".MDM");
}

// Hierarchy first, then meshes: LoadModelASCFiles reads both parts in this order through one
// reader. The prototype must not be null. The library is only a temporary container, released once
// its chunks are written.
void zCModelMeshLib::WriteMDL(std::vector<uint8_t>& out, zCModelPrototype* proto) {
    proto->WriteMDHChunks(out);
    auto* lib = new zCModelMeshLib;
    lib->BuildFromPrototype(proto);
    lib->WriteMDMChunks(out, proto);
    lib->Release();
}

// Entries whose index lies outside the model's nodes are skipped. Each skin gets a further
// reference that belongs to the model and that RemoveFromModel gives back.
void zCModelMeshLib::ApplyToModel(zCModel* model) {
    for (const NodeMesh& entry : meshNodeList)
        if (entry.nodeIndex >= 0 && entry.nodeIndex < model->GetNumNodes())
            model->GetNode(entry.nodeIndex)->SetNodeVisual(entry.visual, true);
    for (zCMeshSoftSkin* skin : meshSoftSkinList) {
        skin->AddReference();
        model->softSkins.push_back(skin);
    }
}

// The counterpart for a prototype: visuals go to the nodes by index, and skins are added behind
// those already there, each with a reference of the prototype's own.
void zCModelMeshLib::ApplyToPrototype(zCModelPrototype* proto) {
    for (const NodeMesh& entry : meshNodeList)
        if (entry.nodeIndex >= 0 && entry.nodeIndex < static_cast<int>(proto->nodeList.size()))
            proto->nodeList[static_cast<size_t>(entry.nodeIndex)]->SetVisual(entry.visual);
    for (zCMeshSoftSkin* skin : meshSoftSkinList) {
        skin->AddReference();
        proto->meshSoftSkinList.push_back(skin);
    }
}

// Clears a node only while it still shows this library's mesh, so a visual set there later by
// something else stays.
void zCModelMeshLib::RemoveFromModel(zCModel* model) {
    for (const NodeMesh& entry : meshNodeList)
        if (entry.nodeIndex >= 0 && entry.nodeIndex < model->GetNumNodes() &&
            model->GetNode(entry.nodeIndex)->visual == entry.visual)
            model->GetNode(entry.nodeIndex)->SetNodeVisual(nullptr, false);
    for (zCMeshSoftSkin* skin : meshSoftSkinList) {
        auto& list = model->softSkins;
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k] == skin) {
                // The last skin fills the gap, so the order of the model's skins can change. Only
                // one occurrence goes per library entry, matching the one reference that
                // ApplyToModel added.
                list[k] = list.back();
                list.pop_back();
                skin->Release();
                break;
            }
    }
}

// Reads mesh chunks from the reader's current position, so it also serves the tail of a ".MDL".
// Without outLib the data goes straight onto the target; with outLib a model's data is collected
// in a new library, which is not applied and whose reference passes to the caller.
bool zCModelMeshLib::LoadMDM(zCModelByteReader& r, const zSTRING& baseName, zCModelPrototype* destProto,
                             zCModel* destModel, zCModelMeshLib** outLib) {
    zCModelMeshLib* lib = nullptr;
    if (outLib) {
        lib = new zCModelMeshLib;
        lib->SetObjectName(baseName);
        *outLib = lib;
    }
    // Drops the half-filled library and clears the caller's pointer, so that no incomplete library
    // stays behind to be found by its name.
    auto fail = [&]() {
        if (lib) lib->Release();
        if (outLib) *outLib = nullptr;
        return false;
    };
    for (;;) {
        uint16_t id = 0;
        size_t end = 0;
        // Running out of data at a chunk border ends the read just as the end chunk does.
        if (r.AtEnd()) return true;
        if (!r.NextChunk(id, end)) {
            zERR_FAULT(zSTRING("D: MDL: damaged mesh file: ") + baseName);
            return fail();
        }
        switch (id) {
        case kChunkHeader:
            if (r.U32() != GetFileVersion()) {
                zERR_WARNING(zSTRING("D: MDL: mesh file of another version: ") + baseName);
                return fail();
            }
            r.EndChunk(end);
            break;
        case kChunkSource:
            // The source is compared only when automatic conversion is on. A mismatch fails the
            // read, and that makes the LoadMDM taking a file name build the file anew.
            if (zCModelPrototype::s_autoConvertData) {
                const zTFileTime stamp = r.Time();
                const zSTRING source = r.Line();
                if (r.failed || !zCModelPrototype::CheckSourceTimeStamp(stamp, source)) return fail();
            }
            r.EndChunk(end);
            break;
        case kChunkNodeMeshes: {
            const int count = r.U16();
            std::vector<zCModelNodeState*> modelNodes;
            std::vector<zTModelProtoNode*> protoNodes;
            for (int k = 0; k < count && !r.failed; ++k) {
                const zSTRING name = r.Line();
                zCModelNodeState* mn = nullptr;
                zTModelProtoNode* pn = nullptr;
                if (destModel) {
                    mn = destModel->FindNodeByName(name);
                } else if (destProto) {
                    for (zTModelProtoNode* node : destProto->nodeList)
                        if (node->nodeName == name) {
                            pn = node;
                            break;
                        }
                }
                // An unknown node is reported but still takes its place in both lists, because the
                // meshes that follow are matched by position.
                if (!mn && !pn)
                    zERR_FAULT(
                        zSTRING("D: MDL: zModelProto(zCModelProto::LoadMDM): Mesh-ASC applied to wrong model: ") +
                        baseName + ", node in mesh but not in model: " + name);
                modelNodes.push_back(mn);
                protoNodes.push_back(pn);
            }
            // Past this test both lists hold exactly count entries, so indexing them with k below
            // stays in range.
            if (r.failed) {
                zERR_FAULT(zSTRING("D: MDL: damaged mesh file: ") + baseName);
                return fail();
            }
            // The meshes stand behind this chunk rather than inside it, so the reader must leave
            // the chunk before LoadMRM starts.
            r.EndChunk(end);
            for (int k = 0; k < count; ++k) {
                auto* mesh = new zCProgMeshProto;
                // Each mesh is read even when its node is missing, since only reading it moves the
                // reader on to the next one.
                if (!mesh->LoadMRM(r)) {
                    mesh->Release();
                    return fail();
                }
                mesh->CreateVertexBuffer();
                const size_t i = static_cast<size_t>(k);
                if (destModel && modelNodes[i]) {
                    if (lib) {
                        const int index = NodeIndexInModel(destModel, modelNodes[i]);
                        mesh->AddReference();
                        lib->meshNodeList.push_back({mesh, index < 0 ? 0 : index});
                    } else {
                        modelNodes[i]->SetNodeVisual(mesh, true);
                    }
                } else if (destProto && protoNodes[i]) {
                    protoNodes[i]->SetVisual(mesh);
                }
                // Gives up the reference from creation. A mesh that found no node is thereby
                // dropped.
                mesh->Release();
            }
            break;
        }
        case kChunkSoftSkins: {
            const uint32_t checksum = r.U32();
            const int count = r.U16();
            if (r.failed) {
                zERR_FAULT(zSTRING("D: MDL: damaged mesh file: ") + baseName);
                return fail();
            }
            r.EndChunk(end);
            const zCModelPrototype* base = destModel ? destModel->GetModelProto() : nullptr;
            // Only a model as target is checked. One without a prototype counts as foreign,
            // because there is no checksum to compare.
            const bool foreign = destModel && (!base || base->nodeListChecksum != checksum);
            if (foreign)
                zERR_FAULT(
                    "D: zModel(zCModelAni::LoadMDM): the file's node-hierarchy is incompatible to "
                    "'meshAndTree';applied mesh and mds-'meshAndTree' entry need to have exactly the same "
                    "hierachy => adjust them");
            // The skins follow outside the chunk: a foreign hierarchy's skins
            // are read past and dropped.
            for (int k = 0; k < count; ++k) {
                auto* skin = new zCMeshSoftSkin;
                if (!skin->LoadMRM(r)) {
                    skin->Release();
                    return fail();
                }
                // Skins carry the name of the file they came from.
                skin->SetObjectName(baseName);
                if (!foreign) {
                    skin->CreateVertexBuffer();
                    if (lib) {
                        skin->AddReference();
                        lib->meshSoftSkinList.push_back(skin);
                    } else if (destModel) {
                        skin->AddReference();
                        destModel->softSkins.push_back(skin);
                    } else if (destProto) {
                        skin->AddReference();
                        destProto->meshSoftSkinList.push_back(skin);
                    }
                }
                // The new owner has added its own reference above, so this frees only skins that
                // were dropped as foreign.
                skin->Release();
            }
            break;
        }
        case kChunkEnd: r.EndChunk(end); return true;
        default: r.EndChunk(end); break;
        }
    }
}

// Reads the compiled file alone and never converts. False covers a missing file as well as one
// that LoadMDM refused, and the caller answers both by converting.
bool zCModelMeshLib::LoadMDMFile(const zSTRING& fileName, zCModelPrototype* destProto, zCModel* destModel,
                                 zCModelMeshLib** outLib) {
    const zSTRING base = BaseName(fileName);
    zCModelFileBytes bytes;
    if (!zModelReadCompiledFile(DIR_COMPILED_ANIMS, base + ".MDM", bytes)) return false;
    zCModelByteReader r(bytes.data(), bytes.size());
    return LoadMDM(r, base, destProto, destModel, outLib);
}

// Builds the mesh file from the ASC source using the given prototype as workspace, whose skins and
// visuals are replaced. True means that the source was read; whether the file was written shows
// only when it is loaded.
bool zCModelMeshLib::ConvertMDM(const zSTRING& fileName, zCModelPrototype* proto) {
    if (!proto || !s_ascMeshLoader) return false;
    const zSTRING name = BaseName(fileName);
    // Old skins and visuals must go first, or BuildFromPrototype would write them into the new
    // file along with those from the source.
    proto->ReleaseSoftSkins();
    for (zTModelProtoNode* node : proto->nodeList) node->SetVisual(nullptr);
    if (!s_ascMeshLoader(proto, name + ".ASC", 2)) return false;
    auto* lib = new zCModelMeshLib;
    lib->BuildFromPrototype(proto);
    // BuildFromPrototype has set the prototype's name; the file name and the recorded source must
    // follow the mesh name instead.
    lib->SetObjectName(name);
    lib->SaveMDM(proto);
    lib->Release();
    return true;
}

namespace {

// A prototype with the nodes of the given one (names, parents, transforms)
// and nothing else. A library built from its source for a model is read
// into this, so that the model's prototype, which other models share,
// keeps its own meshes, skins, nodes and box.
zCModelPrototype* SkeletonOf(const zCModelPrototype& proto) {
    auto* copy = new zCModelPrototype;
    copy->SetModelProtoName(proto.GetModelProtoName());
    for (const zTModelProtoNode* node : proto.nodeList) {
        zTModelProtoNode* parent = nullptr;
        if (node->parentNode)
            for (zTModelProtoNode* made : copy->nodeList)
                if (made->nodeName == node->parentNode->nodeName) parent = made;
        zTModelProtoNode* made = copy->AddNode(node->nodeName, parent, node->trafo);
        made->trafoObjToWorld = node->trafoObjToWorld;
        made->rotAxis = node->rotAxis;
        made->rotAngle = node->rotAngle;
        for (int k = 0; k < 3; ++k) made->translation[k] = node->translation[k];
    }
    copy->rootNodeTrans = proto.rootNodeTrans;
    // The library names the hierarchy it was made for: the model's.
    copy->nodeListChecksum = proto.nodeListChecksum;
    return copy;
}

// ConvertMDM for a model: on a copy of its skeleton.
bool ConvertForModel(const zSTRING& fileName, zCModel& model) {
    const zCModelPrototype* shared = model.GetModelProto();
    if (!shared) return false;
    zCModelPrototype* scratch = SkeletonOf(*shared);
    const bool converted = zCModelMeshLib::ConvertMDM(fileName, scratch);
    // The copy is needed only while converting; the result reaches the model through the file.
    scratch->DropReference();
    return converted;
}

}  // namespace

// Exactly one target is expected. A library found by name is handed out with a new reference when
// outLib is given, otherwise applied at once. If the compiled file can't be used, it is built from
// the source and read a second time, so the data comes from the file in either case.
bool zCModelMeshLib::LoadMDM(const zSTRING& fileName, zCModelPrototype* destProto, zCModel* destModel,
                             zCModelMeshLib** outLib) {
    zASSERT_REASON(!(destProto && destModel), "!((destProto) && (destModel))");
    if (outLib) *outLib = nullptr;
    if (!destProto && !destModel) return false;
    // The name becomes part of a file path, so it is tested before anything is looked up or
    // opened.
    if (!zCModelPrototype::IsSafeName(fileName)) {
        zERR_FAULT(zSTRING("D: MDL: refused mesh file name: ") + fileName);
        return false;
    }
    const zSTRING base = BaseName(fileName);
    if (zCObject* found = classDef.FindNamedObject(base)) {
        auto* lib = static_cast<zCModelMeshLib*>(found);
        lib->AddReference();
        // The order matters: with outLib set, nothing is applied here even though a target was
        // passed.
        if (outLib) *outLib = lib;
        else if (destModel) lib->ApplyToModel(destModel);
        else lib->ApplyToPrototype(destProto);
        return true;
    }
    if (LoadMDMFile(fileName, destProto, destModel, outLib)) return true;
    if (!(destProto ? ConvertMDM(fileName, destProto) : ConvertForModel(fileName, *destModel))) return false;
    return LoadMDMFile(fileName, destProto, destModel, outLib);
}

// ---------------------------------------------------------------------------
// Applying mesh libraries to a model

namespace {

// Libraries are registered under upper-case base names, so lookups must reduce a name the same
// way: "Dir\Body.asc" finds "BODY".
zSTRING LibBaseName(const zSTRING& fileName) {
    zSTRING name = fileName;
    name.MakeUpperCase();
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name;
}

}  // namespace

// Returns 1 when the library was applied, 0 for an empty name or when it could be neither loaded
// nor built. The reference that LoadMDM hands out is kept in the record until RemoveMeshLib.
int zCModel::ApplyMeshLib(const zSTRING& name) {
    if (name.empty()) return 0;
    const zSTRING base = LibBaseName(name);
    zCModelMeshLib* lib = nullptr;
    if (!zCModelMeshLib::LoadMDM(base + ".MDM", nullptr, this, &lib) || !lib) {
        // Built from the source when an ASC reader is plugged in, on a copy
        // of the skeleton (the shared prototype stays as it is).
        const zCModelPrototype* shared = GetModelProto();
        if (!shared || !zCModelMeshLib::s_ascMeshLoader) return 0;
        zCModelPrototype* scratch = SkeletonOf(*shared);
        const bool read = zCModelMeshLib::s_ascMeshLoader(scratch, base + ".ASC", 2);
        if (read) {
            auto* built = new zCModelMeshLib;
            built->BuildFromPrototype(scratch);
            built->SetObjectName(base);
            built->SaveMDM(scratch);
            // Must be released before the load below, which would otherwise find this library by
            // its name instead of reading the file.
            built->Release();
        }
        scratch->DropReference();
        if (!read || !zCModelMeshLib::LoadMDM(base + ".MDM", nullptr, this, &lib) || !lib) return 0;
    }
    lib->ApplyToModel(this);
    AppliedMeshLib record;
    record.texState = new zCModelTexAniState;
    record.lib = lib;
    // Texture animation state is held per applied library and per model, so models that share a
    // library can show different variations.
    record.texState->BuildFromMeshLib(lib);
    appliedMeshLibs.push_back(record);
    return 1;
}

// Undoes one ApplyMeshLib call. Returns 0 when no such library is loaded or this model has not
// applied it; with several records of one library the oldest goes first.
int zCModel::RemoveMeshLib(const zSTRING& name) {
    zCObject* found = zCModelMeshLib::classDef.FindNamedObject(LibBaseName(name));
    if (!found) return 0;
    for (size_t k = 0; k < appliedMeshLibs.size(); ++k) {
        if (appliedMeshLibs[k].lib != found) continue;
        // The record is copied because erasing destroys the element. The library is released last,
        // since RemoveFromModel still needs its entries.
        AppliedMeshLib record = appliedMeshLibs[k];
        appliedMeshLibs.erase(appliedMeshLibs.begin() + static_cast<long>(k));
        delete record.texState;
        record.lib->RemoveFromModel(this);
        record.lib->Release();
        return 1;
    }
    return 0;
}

// Affects only this model's state for the library, and only the first record if it was applied
// more than once. Returns 0 when the library isn't applied here.
int zCModel::SetMeshLibTexAniFrame(const zSTRING& name, int channel, int frame, const char* namePart) {
    zCObject* found = zCModelMeshLib::classDef.FindNamedObject(LibBaseName(name));
    if (!found) return 0;
    for (AppliedMeshLib& record : appliedMeshLibs)
        if (record.lib == found) {
            record.texState->SetChannelVariation(channel, frame, namePart);
            return 1;
        }
    return 0;
}

// ---------------------------------------------------------------------------
// The prototype's entries

bool zCModelMeshLib::LoadPrototypeMDM(zCModelPrototype* proto, const zSTRING& name) {
    return LoadMDM(name, proto, nullptr, nullptr);
}

bool zCModelMeshLib::LoadPrototypeASC(zCModelPrototype* proto, const zSTRING& name) {
    return proto->LoadModelASCFiles(name);
}

// Takes the hierarchy and meshes from the compiled ".MDL" when both parts read without failure;
// otherwise it reads the ASC source and writes a new ".MDL".
bool zCModelPrototype::LoadModelASCFiles(const zSTRING& name) {
    fileSourceType = 1;
    if (!IsSafeName(name)) {
        zERR_FAULT(zSTRING("D: zModel(zCModelProto::LoadModelASC): refused name: ") + name);
        return false;
    }
    const zSTRING base = BaseName(name);
    zCModelFileBytes bytes;
    if (zModelReadCompiledFile(DIR_COMPILED_ANIMS, base + ".MDL", bytes)) {
        zCModelByteReader r(bytes.data(), bytes.size());
        // Both calls share one reader: the mesh chunks are read from where the hierarchy chunks
        // ended.
        if (ReadMDHChunks(r) && zCModelMeshLib::LoadMDM(r, base, this, nullptr, nullptr)) {
            SetModelProtoName(base);
            return true;
        }
        zERR_WARNING(zSTRING("D: zModel(zCModelProto::LoadModelASC): model file refused, reading the source: ") + base);
    }
    // A refused file may already have filled part of the prototype, so it is cleared before the
    // source is read.
    Clear();
    fileSourceType = 1;
    // Needed before WriteMDL, which names its library after the prototype and derives the recorded
    // source name from that.
    modelProtoName = base;
    fileName = base + ".ASC";
    zTFileTime stamp;
    if (!FindSourceTime(fileName, stamp)) {
        zERR_FAULT(zSTRING("D: zModel(zCModelProto::LoadModelASC): ASC not found: ") + fileName);
        return false;
    }
    if (!zCModelMeshLib::s_ascMeshLoader || !zCModelMeshLib::s_ascMeshLoader(this, fileName, 6)) {
        zERR_FAULT(zSTRING("D: zModel(zCModelProto::LoadModelASC): ASC could not be read: ") + fileName);
        return false;
    }
    std::vector<uint8_t> out;
    zCModelMeshLib::WriteMDL(out, this);
    // The result isn't tested, because the prototype is complete in memory; without the file the
    // next load reads the source again.
    zModelWriteCompiledFile(DIR_COMPILED_ANIMS, base + ".MDL", out);
    SetModelProtoName(base);
    return true;
}
