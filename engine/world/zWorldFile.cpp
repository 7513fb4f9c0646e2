// World files: the world's archive form (its chunks in a fixed order), the
// load modes of OpenWorldFile, the save modes of WriteWorldFile, the object
// tree's "childs" encoding, and the export and import of subtrees.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverBinSafe.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zVertexBuffer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

zTWorldFileGlobals zworldFile;

zCLASS_DEFINITION(zCCSPlayerBase, zCObject, 0, 0)

    namespace {
    // The compiled level travels in blocks, so a damaged size can never make the
    // reader allocate more than the archive holds.
    constexpr uint32_t kBspBlock = 1u << 20;
    constexpr int32_t kBspMaxSize = 1 << 30;
    // A binary-safe archive takes raw entries of at most 65535 bytes.
    constexpr uint32_t kBspBlockBinSafe = 65535;

    uint32_t BspBlockSize(zCArchiver& arc) {
        return dynamic_cast<zCArchiverBinSafe*>(&arc) ? kBspBlockBinSafe : kBspBlock;
    }

    // The entry name "childs<counter>", made without a heap string per object.
    struct ChildsName {
        explicit ChildsName(int counter) {
            std::memcpy(text, "childs", 6);
            *std::to_chars(text + 6, text + sizeof text - 1, counter).ptr = '\0';
        }
        const char* ToChar() const { return text; }
        char text[24];
    };

    // The entry name "data<part>" of one part of the level block.
    struct BlockPartName {
        explicit BlockPartName(uint32_t part) {
            std::memcpy(text, "data", 4);
            *std::to_chars(text + 4, text + sizeof text - 1, part).ptr = '\0';
        }
        const char* ToChar() const { return text; }
        char text[24];
    };

    bool IsKind(const zCObject* object, const zCClassDef* classDef) {
        return object && classDef && zCClassDef::IsSubclassOf(classDef, object->GetClassDescriptor());
    }

    int CountWrittenChildren(zCTree_Vob * node) {
        int n = 0;
        for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
            if (!child->GetData() || !child->GetData()->GetDontWriteIntoArchive()) ++n;
        return n;
    }

    zSTRING BaseName(const zSTRING& path) {
        std::string s = path.ToChar();
        const size_t slash = s.find_last_of("\\/:");
        if (slash != std::string::npos) s.erase(0, slash + 1);
        const size_t dot = s.find_last_of('.');
        if (dot != std::string::npos) s.erase(dot);
        return zSTRING(s.c_str());
    }

    // The level mesh's lightmap flag (its polygons carry lightmaps): the mesh
    // reader sets it when it reads the lightmaps of the polygons.
    bool LevelHasLightmaps(const zCMesh* mesh) { return mesh && mesh->hasLightmaps != 0; }

    void ChangeToWorldDir() {
        if (zoptions) zoptions->ChangeDir(DIR_WORLD);
    }

    // The first thing found wrong with the file being read; the load fails.
    void NoteDamage(const zSTRING& what) {
        if (zworldFile.damage.IsEmpty()) zworldFile.damage = what;
    }

}  // namespace

// ---- writing ------------------------------------------------------------------------------------

void zCWorld::WriteMeshAndBsp(zCArchiver& arc) {
    std::vector<uint8_t> block;
    bspTree.SaveBIN(block);
    arc.WriteChunkStart("MeshAndBsp", 0);
    arc.WriteIntEntry("size", static_cast<int>(block.size()));
    const uint32_t partSize = BspBlockSize(arc);
    for (size_t at = 0, part = 0; at < block.size(); at += partSize, ++part) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(partSize, block.size() - at));
        arc.WriteRawEntry((zSTRING("data") + zSTRING(static_cast<int>(part))).ToChar(), block.data() + at, n);
    }
    arc.WriteChunkEnd();
}

void zCWorld::ReportTreeProgress(zCArchiver& arc, bool reading) {
    if (!progressBar) return;
    double fraction;
    if (reading) fraction = (arc.GetReadPosition() - progressStartPos) / (progressFileSize + 0.1);
    else fraction = zworldFile.childCounter / (vobCount + 0.1);
    progressBar->SetPercent(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100.0)));
}

// A level component's mesh goes beside the world as a 3DS file, so that the
// level can be edited again in the modelling tool.
void zCWorld::SaveLevelMesh(zCVob* vob) {
    if (vob->GetVobType() != zVOB_TYPE_LEVEL_COMPONENT) return;
    auto* mesh = zDYNAMIC_CAST<zCMesh>(vob->GetVisual());
    if (!mesh) return;
    if (!Save3dsFile(mesh->GetMeshName(), mesh))
        zERR_FAULT(zSTRING("D: WORLD: level mesh '") + mesh->GetMeshName() + "' of '" + vob->GetObjectName() +
                   "' not exported");
}

void zCWorld::WriteVobSubtree(zCArchiver& arc, zCTree_Vob* node, bool top) {
    if (top) {
        const int c = zworldFile.childCounter++;
        arc.WriteIntEntry(ChildsName(c).ToChar(), node->GetData() ? 1 : CountWrittenChildren(node));
        if (!node->GetData()) {
            for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
                WriteVobSubtree(arc, child, false);
            return;
        }
    }
    zCVob* vob = node->GetData();
    if (!vob || vob->GetDontWriteIntoArchive()) return;
    arc.WriteObject(vob);
    if (zworldFile.saveLevelMeshes) SaveLevelMesh(vob);
    const int c = zworldFile.childCounter++;
    if ((c & 7) == 0) ReportTreeProgress(arc, false);
    arc.WriteIntEntry(ChildsName(c).ToChar(), CountWrittenChildren(node));
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        WriteVobSubtree(arc, child, false);
}

void zCWorld::WriteToArchive(zCArchiver& arc) {
    ClearVobLightCache();
    zCTree_Vob* root = zworldFile.writeRoot ? zworldFile.writeRoot : &globalVobTree;
    const bool subtree = root != &globalVobTree;
    const int mode = zworldFile.saveMode;
    if (!subtree && (mode == 1 || mode == 3) && compiled) WriteMeshAndBsp(arc);
    if (progressBar) progressBar->SetPercent(0);
    if (mode != 3 && (root->GetData() || root->GetFirstChild())) {
        arc.WriteChunkStart("VobTree", 0);
        const int kept = zworldFile.childCounter;
        zworldFile.childCounter = 0;
        if (progressBar) progressBar->EnterSubRange(10, 80);
        WriteVobSubtree(arc, root, true);
        if (progressBar) progressBar->LeaveSubRange();
        zworldFile.childCounter = kept;
        arc.WriteChunkEnd();
    }
    if (arc.InSavegame() && cutscenePlayer) {
        arc.WriteChunkStart("CutscenePlayer", 0);
        arc.WriteObject("", cutscenePlayer);
        arc.WriteChunkEnd();
    }
    if (arc.InSavegame()) {
        arc.WriteChunkStart("SkyCtrl", 0);
        arc.WriteObject("", PickSkyControler());
        arc.WriteChunkEnd();
    }
    if (mode != 3 && !subtree && zworldFile.writeWaynet) {
        arc.WriteChunkStart("WayNet", 0);
        arc.WriteObject("waynet", waynet);
        arc.WriteChunkEnd();
    }
    arc.WriteChunkStart("EndMarker", 0);
    arc.WriteChunkEnd();
    if (progressBar) progressBar->SetPercent(100);
}

int zCWorld::WriteWorldFile(const zSTRING& fileName, int saveMode, int binary, int saveLevelMesh) {
    if (saveMode < 0 || saveMode > 3) {
        zERR_FAULT(zSTRING("D: WORLD: unknown save mode ") + zSTRING(saveMode) + " for " + fileName);
        return 0;
    }
    zCPolygon::RevertFrameChanges();
    zCVob* cameraVob = zCViewCamera::activeCam ? zCViewCamera::activeCam->GetCameraVob() : nullptr;
    if (cameraVob && cameraVob->GetHomeWorld() == this) {
        cameraVob->AddReference();
        DetachVob(cameraVob);
    } else {
        cameraVob = nullptr;
    }
    zworldFile.saveLevelMeshes = saveLevelMesh;
    zworldFile.saveMode = saveMode;
    zworldFile.writeRoot = &globalVobTree;
    zworldFile.writeWaynet = saveMode != 3;
    int arcMode = binary ? zARC_MODE_BIN_SAFE : zARC_MODE_ASCII;
    if (saveMode == 0 && binary && (!zoptions || zoptions->GetInt("INTERNAL", "zFastSaveGames", 1)))
        arcMode = zARC_MODE_BINARY;
    ChangeToWorldDir();
    int result = 0;
    if (zCArchiver* arc = zarcFactory.OpenWriteFile(fileName, arcMode, saveMode == 0 ? 1 : 0)) {
        arc->WriteObject(this);
        arc->Close();
        result = arc->IsDamaged() ? 0 : 1;
        arc->Release();
    } else {
        zERR_FAULT(zSTRING("D: WORLD: could not create world file ") + fileName);
    }
    if (cameraVob) {
        InsertVobUnder(cameraVob, &globalVobTree);
        cameraVob->Release();
    }
    zworldFile.writeRoot = nullptr;
    return result;
}

// no caller here: the world editor exports a chosen object with its subtree
int zCWorld::ExportVobSubtree(const zSTRING& fileName, zCVob* vob, int binary, int saveLevelMesh) {
    if (!vob || vob->GetHomeWorld() != this || !vob->GetGlobalVobTreeNode()) return 0;
    if (vob->GetDontWriteIntoArchive()) {
        zERR_FAULT(zSTRING("D: WORLD: export refused: '") + vob->GetObjectName() + "' is not written into archives (" +
                   fileName + ")");
        return 0;
    }
    zworldFile.saveLevelMeshes = saveLevelMesh;
    zworldFile.saveMode = 2;
    zworldFile.writeRoot = vob->GetGlobalVobTreeNode();
    zworldFile.writeWaynet = 0;
    ChangeToWorldDir();
    int result = 0;
    if (zCArchiver* arc = zarcFactory.OpenWriteFile(fileName, binary ? zARC_MODE_BIN_SAFE : zARC_MODE_ASCII, 0)) {
        arc->WriteObject(this);
        arc->Close();
        result = arc->IsDamaged() ? 0 : 1;
        arc->Release();
    } else {
        zERR_FAULT(zSTRING("D: WORLD: could not create subtree file ") + fileName);
    }
    zworldFile.writeRoot = nullptr;
    zworldFile.writeWaynet = 1;
    return result;
}

// ---- reading ------------------------------------------------------------------------------------

void zCWorld::ReadMeshAndBsp(zCArchiver& arc, bool keepStatic, int& staticRead) {
    staticRead = 0;
    if (keepStatic) return;  // the block is read over with the rest of the chunk
    ClearStaticWorld();
    int size = 0;
    arc.ReadIntEntry("size", size);
    // The block cannot be larger than what is left of the archive.
    int64_t total = kBspMaxSize;
    if (zFILE* file = arc.GetFile()) total = file->GetFileSize();
    else if (zCBuffer* buffer = arc.GetBuffer()) total = buffer->GetUsedBytes();
    if (size < 0 || size > kBspMaxSize || size > total - arc.GetReadPosition()) {
        NoteDamage(zSTRING("level block of impossible size ") + zSTRING(size));
        return;
    }
    // The block is made once at its full size (the size was checked against
    // the archive above) and its parts are read straight into it. A part
    // that is missing or short leaves zero bytes, so the block then fails
    // its own checks in the tree's reader.
    const auto total32 = static_cast<uint32_t>(size);
    std::unique_ptr<uint8_t[]> block(new uint8_t[std::max<uint32_t>(total32, 1)]);
    const uint32_t partSize = BspBlockSize(arc);
    auto* binSafe = dynamic_cast<zCArchiverBinSafe*>(&arc);
    for (uint32_t at = 0, part = 0; at < total32; at += partSize, ++part) {
        const uint32_t n = std::min<uint32_t>(partSize, total32 - at);
        const BlockPartName partName(part);
        if (!binSafe || !binSafe->ReadRawExactly(partName.ToChar(), block.get() + at, n)) {
            std::memset(block.get() + at, 0, n);
            arc.ReadRawEntry(partName.ToChar(), block.get() + at, n);
        }
        if (arc.IsDamaged()) return;
    }
    size_t consumed = 0;
    staticRead = bspTree.LoadBIN(block.get(), total32, 0, consumed);
    compiled = staticRead;
    if (staticRead) useLightmaps = LevelHasLightmaps(bspTree.GetMesh()) ? 1 : 0;
    if (!staticRead) NoteDamage("the level block could not be read");
}

void zCWorld::ReadVobTree(zCArchiver& arc) {
    struct Frame {
        zCTree_Vob* parent;
        int remaining;
        int depth;
    };
    const int mode = zworldFile.loadMode;
    const bool dropLevelCompos = mode == 0 || mode == 1;
    zworldFile.ignoreLevelCompoVisuals = dropLevelCompos;
    zCTree_Vob* top = (mode == 5 && zworldFile.importParent) ? zworldFile.importParent : &globalVobTree;
    const zCClassDef* compoClass = zCVobLevelCompo::GetStaticClassDef();
    const zCClassDef* vobClass = zCVob::GetStaticClassDef();

    // Every entry must move the read position on: an object search that
    // wrapped around to entries read before ends the tree.
    std::vector<Frame> stack;
    int topCount = 0;
    if (!arc.ReadIntEntry(ChildsName(zworldFile.childCounter++).ToChar(), topCount)) {
        NoteDamage("object tree without its first entry count");
        return;
    }
    if (topCount < 0) {
        NoteDamage(zSTRING("object tree with a negative entry count ") + zSTRING(topCount));
        return;
    }
    stack.push_back({top, topCount, 0});
    while (!stack.empty() && !arc.IsDamaged()) {
        if (stack.back().remaining <= 0) {
            stack.pop_back();
            continue;
        }
        --stack.back().remaining;
        const Frame frame = stack.back();
        const int before = arc.GetReadPosition();
        zCObject* object = arc.ReadObject(nullptr);
        zCTree_Vob* childParent = frame.parent;
        if (object && !IsKind(object, vobClass)) {
            zERR_FAULT(zSTRING("D: WORLD: object tree entry of class ") + object->GetClassDescriptor()->GetClassName() +
                       " is no vob, left out: " + zworldFile.readFileName);
            object->Release();
            object = nullptr;
        }
        if (arc.GetReadPosition() <= before) {
            // Nothing was consumed: the tree cannot be read on.
            NoteDamage(zSTRING("object tree ends early (") + zSTRING(frame.remaining + 1) + " entries missing)");
            if (object) object->Release();
            break;
        }
        zCVob* vob = static_cast<zCVob*>(object);
        if (vob && mode == 5 && zworldFile.importMerge && zworldFile.importTarget) {
            zCVobLevelCompo* target = zworldFile.importTarget;
            target->SetVisual(vob->GetVisual());
            vob->Release();
            vob = nullptr;
            zworldFile.importMerge = 0;
            if (target->GetGlobalVobTreeNode()) childParent = target->GetGlobalVobTreeNode();
        } else if (vob) {
            const bool compo = IsKind(vob, compoClass);
            if (compo && dropLevelCompos) {
                vob->Release();
                vob = nullptr;
            } else {
                if (compo) vob->SetShowVisual(false);
                if (zCTree_Vob* node = InsertVobUnder(vob, frame.parent)) {
                    childParent = node;
                    if (vob->GetVobType() == zVOB_TYPE_LIGHT) {
                        auto* light = static_cast<zCVobLight*>(vob);
                        light->ChangeRange(light->GetRange(), true);
                    }
                    if (mode == 5 && !zworldFile.importResult) zworldFile.importResult = vob;
                    zworldFile.readList.push_back(vob);  // keeps the reader's reference
                } else {
                    vob->Release();
                }
                vob = nullptr;
            }
        }
        if ((zworldFile.childCounter & 7) == 0) ReportTreeProgress(arc, true);
        int count = 0;
        if (!arc.ReadIntEntry(ChildsName(zworldFile.childCounter++).ToChar(), count)) {
            NoteDamage("object tree entry without its child count");
            break;
        }
        if (count < 0) {
            NoteDamage(zSTRING("object tree entry with a negative child count ") + zSTRING(count));
            break;
        }
        if (count > 0) {
            const bool tooDeep = frame.depth + 1 >= zWORLD_MAX_TREE_DEPTH;
            if (tooDeep) {
                zERR_FAULT(zSTRING("D: WORLD: object tree too deep, entries attached higher up: ") +
                           zworldFile.readFileName);
                childParent = frame.parent;
            }
            stack.push_back({childParent, count, tooDeep ? frame.depth : frame.depth + 1});
        }
    }
}

void zCWorld::ReadFromArchive(zCArchiver& arc) {
    zworldFile.bspCompiledThisRun = 0;
    zworldFile.worldChunkRead = 1;
    progressFileSize = 0;
    progressStartPos = 0;
    if (progressBar) {
        if (zFILE* file = arc.GetFile()) progressFileSize = file->GetFileSize();
        else if (zCBuffer* buffer = arc.GetBuffer()) progressFileSize = static_cast<int32_t>(buffer->GetUsedBytes());
        progressBar->SetPercent(0);
    }
    const uint16_t worldVersion = arc.CurrentChunkVersion();
    const bool oldFormat = !arc.InBinaryMode() && worldVersion == 0;
    const int mode = zworldFile.loadMode;
    const bool keepStatic = mode == 1 || mode == 4 || mode == 5;
    const bool staticOnly = mode == 2;
    int staticRead = 0;
    bool ended = false;
    zSTRING name;
    uint16_t version = 0;
    // The chunks are read in the order written: a search that wrapped around
    // to the start would read them again and again. (Only the chunk search:
    // the objects inside may look up their entries in any order.)
    auto nextChunk = [&arc](zSTRING& chunkName, uint16_t& chunkVersion) {
        arc.SetNoReadSearchCycles(true);
        const bool found = arc.ReadChunkStart(chunkName, chunkVersion);
        arc.SetNoReadSearchCycles(false);
        return found;
    };
    int lastStart = -1;
    while (nextChunk(name, version)) {
        const int start = arc.GetReadPosition();
        if (start <= lastStart) {
            NoteDamage(zSTRING("world archive repeats a chunk at position ") + zSTRING(start));
            arc.SkipOpenChunk();
            break;
        }
        lastStart = start;
        if (name == "MeshAndBsp") {
            ReadMeshAndBsp(arc, keepStatic, staticRead);
        } else if (name == "VobTree") {
            if (!staticOnly) {
                if (!keepStatic && !staticRead && zworldFile.loadMode != 1) {
                    ClearStaticWorld();
                    zworldFile.loadMode = 4;
                }
                const int kept = zworldFile.childCounter;
                zworldFile.childCounter = 0;
                for (zCVob* vob : zworldFile.readList) vob->Release();
                zworldFile.readList.clear();
                if (progressBar) {
                    progressStartPos = arc.GetReadPosition();
                    progressFileSize -= progressStartPos;
                    progressBar->EnterSubRange(10, 80);
                }
                ReadVobTree(arc);
                if (progressBar) progressBar->LeaveSubRange();
                zworldFile.childCounter = kept;
                std::vector<zCVob*> loaded;
                loaded.swap(zworldFile.readList);
                if (!zworldFile.trialRead)
                    for (zCVob* vob : loaded) vob->OnWorldLoaded();
                for (zCVob* vob : loaded) vob->Release();
            }
        } else if (name == "CutscenePlayer") {
            if (cutscenePlayer) arc.ReadObject("", cutscenePlayer);
        } else if (name == "SkyCtrl") {
            if (bspTree.GetNumPolys() == 0) ReadSkyControlerOfFile(arc);
            else if (zCSkyControler* sky = PickSkyControler()) arc.ReadObjectAs<zCSkyControler>("", sky);
        } else if (name == "WayNet") {
            if (!staticOnly) arc.ReadObjectAs<zCWayNet>("", waynet);
        } else if (name == "EndMarker") {
            arc.SkipOpenChunk();
            ended = true;
            if (oldFormat) {
                if (staticOnly) {
                    zSTRING skipped;
                    uint16_t skippedVersion = 0;
                    if (nextChunk(skipped, skippedVersion)) arc.SkipOpenChunk();
                } else {
                    arc.ReadObjectAs<zCWayNet>("", waynet);
                }
            }
            break;
        }
        arc.SkipOpenChunk();
    }
    if (progressBar) progressBar->SetPercent(100);
    if (!ended)
        NoteDamage(zSTRING("world archive ends before its end marker (position ") + zSTRING(arc.GetReadPosition()) +
                   ")");
}

bool zCWorld::IsEmptyForLoad() const {
    return !globalVobTree.GetFirstChild() && !compiled && !bspTree.GetMesh() &&
           (!waynet || waynet->GetNumWaypoints() == 0) && !skyControlerIndoor && !skyControlerOutdoor &&
           !cutscenePlayer;
}

int zCWorld::ReadWorldArchive(const zSTRING& fileName, const char* what) {
    // The messages of the readers below (objects, meshes, way net) name the file.
    const zCReadingFile reading(fileName);
    zworldFile.readFileName = fileName;
    zworldFile.damage.Clear();
    zworldFile.worldChunkRead = 0;
    zCArchiver* arc = zarcFactory.OpenReadFile(fileName);
    if (!arc) {
        // A file that is there but not an archive this engine reads is damaged.
        const std::unique_ptr<zFILE> file(zNewFileObject(fileName));
        if (file && file->IsPresent())
            zERR_FAULT(zSTRING("D: WORLD: ") + what + " damaged: " + fileName + ": no archive header could be read");
        else zERR_FAULT(zSTRING("D: WORLD: could not open ") + what + " " + fileName);
        return 0;
    }
    const bool read = arc->ReadObject(this) != nullptr;
    if (zworldFile.damage.IsEmpty()) {
        if (arc->IsDamaged())
            NoteDamage(zSTRING("the archive is damaged at position ") + zSTRING(arc->GetReadPosition()));
        else if (!read || !zworldFile.worldChunkRead) NoteDamage("no world in the archive");
    }
    arc->Close();
    arc->Release();
    if (zworldFile.damage.IsEmpty()) return 1;
    zERR_FAULT(zSTRING("D: WORLD: ") + what + " damaged: " + fileName + ": " + zworldFile.damage);
    return 0;
}

int zCWorld::TrialReadWorldFile(const zSTRING& fileName, int loadMode, const char* what) const {
    const zTWorldFileGlobals kept = zworldFile;
    // Making a world may change the current folder (a game world loads its
    // sky's meshes): the file is read from the folder the caller chose.
    const zSTRING folder = zFILE::currentDirectory;
    const zSTRING absoluteFolder = zFILE::absoluteCurrentDirectory;
    // A world file names the class of its world: the scratch world is one
    // of the same class as the world the file is for.
    zCObject* made = GetClassDescriptor()->CreateNewInstance();
    zCWorld* scratch = zDYNAMIC_CAST<zCWorld>(made);
    if (!scratch) {
        if (made) made->Release();
        scratch = new zCWorld();
    }
    zFILE::currentDirectory = folder;
    zFILE::absoluteCurrentDirectory = absoluteFolder;
    zworldFile.loadMode = loadMode;
    zworldFile.trialRead = 1;
    zworldFile.importParent = nullptr;
    zworldFile.importTarget = nullptr;
    zworldFile.importMerge = 0;
    const int ok = scratch->ReadWorldArchive(fileName, what);
    zworldFile = kept;
    scratch->Release();
    return ok;
}

int zCWorld::OpenWorldFile(const zSTRING& fileName, int loadMode) {
    if (loadMode < 0 || loadMode > 5) {
        zERR_FAULT(zSTRING("D: WORLD: unknown load mode ") + zSTRING(loadMode) + " for " + fileName);
        return 0;
    }
    // Meshes loaded with the world share vertex buffers, closed together at
    // the end.
    zvertexBufferMan.BeginBatch();
    ChangeToWorldDir();
    // A world with something in it stays as it is unless the whole file can
    // be read: the file is read into a scratch world first.
    int ok = IsEmptyForLoad() || TrialReadWorldFile(fileName, loadMode, "world file");
    if (ok) {
        zworldFile.loadMode = loadMode;
        if (loadMode != 5) {
            ClearVobs(nullptr);
            if (loadMode != 1) ClearStaticWorld();
        }
        // The trial read loads visuals, which leave the current folder elsewhere.
        ChangeToWorldDir();
        ok = ReadWorldArchive(fileName, "world file");
        // What was read before the damage is not kept.
        if (!ok && loadMode != 5) {
            ClearVobs(nullptr);
            if (loadMode != 1) ClearStaticWorld();
        }
    }
    zvertexBufferMan.EndBatch();
    if (!ok) return 0;
    // The textures the first frame would otherwise load and upload, while
    // the load screen still shows.
    PrepareLevelForDrawing();
    farClipAlphaFade = zoptions ? zoptions->GetInt("ENGINE", "zFarClipAlphaFade", 0) : 0;
    if (compiled && bspTree.GetBspTreeMode() == zCBspTree::zBSP_MODE_INDOOR) farClipAlphaFade = 0;
    worldName = BaseName(fileName);
    return 1;
}

zCVob* zCWorld::ImportVobSubtree(const zSTRING& fileName, zCTree_Vob* parent, int merge) {
    zworldFile.importResult = nullptr;
    zworldFile.importTarget = nullptr;
    zworldFile.importParent = nullptr;
    zworldFile.importMerge = 0;
    if (merge) {
        zCVob* target = parent ? parent->GetData() : nullptr;
        if (!IsKind(target, zCVobLevelCompo::GetStaticClassDef())) return nullptr;
    }
    ChangeToWorldDir();
    // The world is changed only by a file that can be read whole.
    if (!TrialReadWorldFile(fileName, 5, "subtree file")) return nullptr;
    if (merge) {
        zworldFile.importTarget = static_cast<zCVobLevelCompo*>(parent->GetData());
        zworldFile.importMerge = 1;
    } else {
        zworldFile.importParent = parent ? parent : &globalVobTree;
    }
    const int keptMode = zworldFile.loadMode;
    zworldFile.loadMode = 5;
    const int ok = ReadWorldArchive(fileName, "subtree file");
    zCVob* result = merge ? zworldFile.importTarget : zworldFile.importResult;
    // A file changed since the trial read: what it brought is not kept.
    if (!ok && !merge && zworldFile.importResult && zworldFile.importResult->GetHomeWorld() == this)
        DetachVobSubtree(zworldFile.importResult);
    zworldFile.loadMode = keptMode;
    zworldFile.importResult = nullptr;
    zworldFile.importTarget = nullptr;
    zworldFile.importParent = nullptr;
    zworldFile.importMerge = 0;
    return ok ? result : nullptr;
}

// ---- sky and cutscenes ------------------------------------------------------------------------------

zCSkyControler* zCWorld::PickSkyControler() {
    const bool outdoor = bspTree.GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
    zCSkyControler*& slot = outdoor ? skyControlerOutdoor : skyControlerIndoor;
    if (!slot) {
        const char* className = outdoor ? "zCSkyControler_Outdoor" : "zCSkyControler_Indoor";
        zCClassDef* classDef = zCClassDef::FindClass(className);
        zCObject* made = classDef ? classDef->CreateNewInstance() : nullptr;
        if (made && IsKind(made, zCSkyControler::GetStaticClassDef())) slot = static_cast<zCSkyControler*>(made);
        else if (made) made->Release();
    }
    activeSkyControler = slot;
    return slot;
}

// A world without level geometry (a world state read before or without its
// level) cannot tell indoor from outdoor: the class the file holds decides
// which sky it gets, and the controller read replaces the one in that slot
// (a game world makes its outdoor sky when it is made).
void zCWorld::ReadSkyControlerOfFile(zCArchiver& arc) {
    zCObject* made = arc.ReadObject("", nullptr);
    if (!made) return;
    if (!IsKind(made, zCSkyControler::GetStaticClassDef())) {
        made->Release();
        return;
    }
    auto* sky = static_cast<zCSkyControler*>(made);
    zCClassDef* outdoor = zCClassDef::FindClass("zCSkyControler_Outdoor");
    if (outdoor && IsKind(made, outdoor)) {
        SetSkyControlerOutdoor(sky);
    } else {
        zCSkyControler* const old = skyControlerIndoor;
        skyControlerIndoor = sky;
        if (old && old != sky) {
            if (zCSkyControler::GetActiveSkyControler() == old) zCSkyControler::SetActiveSkyControler(sky);
            old->Release();
        }
    }
    activeSkyControler = sky;
}

void zCWorld::SetSkyControlerOutdoor(zCSkyControler* controller) {
    zCSkyControler* const old = skyControlerOutdoor;
    if (controller == old) return;
    skyControlerOutdoor = controller;
    if (!old) return;
    if (activeSkyControler == old) activeSkyControler = controller;
    if (zCSkyControler::GetActiveSkyControler() == old) zCSkyControler::SetActiveSkyControler(controller);
    old->Release();
}

zTCutscenePlayerSource zCWorld::cutscenePlayerSource = nullptr;

void zCWorld::SetOwnerSession(zCSession* session) {
    ownerSession = session;
    if (session && !cutscenePlayer && cutscenePlayerSource) {
        zCCSPlayerBase* player = cutscenePlayerSource(session, this);
        SetCutscenePlayer(player);
        if (player) player->Release();
    }
}

void zCWorld::RenewCutscenePlayer() {
    if (cutscenePlayer) {
        zCCSPlayerBase* old = cutscenePlayer;
        cutscenePlayer = nullptr;
        old->StopAndUnregister();
        old->Release();
    }
    if (!ownerSession || !cutscenePlayerSource) return;
    zCCSPlayerBase* player = cutscenePlayerSource(ownerSession, this);
    SetCutscenePlayer(player);
    if (player) player->Release();
}

void zCWorld::SetCutscenePlayer(zCCSPlayerBase* player) {
    if (player == cutscenePlayer) return;
    if (player) player->AddReference();
    if (cutscenePlayer) cutscenePlayer->Release();
    cutscenePlayer = player;
}
