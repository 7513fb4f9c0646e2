// The static compile: the meshes of the level components (and, outdoors
// on request, small static objects) become the level mesh, from which the
// level's tree is built, with portals and rooms indoors and sectors
// outdoors. Kept apart from the rest of the static world so that programs
// which never compile do not link the progressive meshes.
#include "engine/foundation/zError.h"
#include "engine/foundation/zFpu.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/spatial/zBspIndoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

#include <utility>
#include <vector>

bool zCWorld::s_mergeVobsWithLevel = false;
int zCWorld::s_statVobsMerged = 0;
int zCWorld::s_statPolysMerged = 0;

namespace {

void DebugText(const char* text) { zerr.DebugText(zSTRING(text)); }

// The objects of the node's children, taken before any is visited: a visit
// removes at most the visited object, whose children (already visited)
// then move up to the node.
std::vector<zCVob*> ChildVobs(zCTree_Vob* node) {
    std::vector<zCVob*> vobs;
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        if (zCVob* vob = child->GetData()) vobs.push_back(vob);
    return vobs;
}

// Merged copies of object polygons use "VOB_" materials, which rays and
// collisions pass through: the object's collision was off.
void UseVobMaterials(zCMesh& mesh) {
    std::vector<std::pair<zCMaterial*, zCMaterial*>> replaced;
    for (int i = 0; i < mesh.GetNumPoly(); ++i) {
        zCPolygon* poly = mesh.Poly(i);
        zCMaterial* material = poly->GetMaterial();
        if (!material || material->GetNoCollDet()) continue;
        zCMaterial* replacement = nullptr;
        for (const auto& [from, to] : replaced)
            if (from == material) replacement = to;
        if (!replacement) {
            zSTRING name = zSTRING("VOB_") + material->GetObjectName();
            replacement = zCMaterial::FindByName(name);
            if (replacement) {
                replacement->AddReference();
            } else {
                replacement = new zCMaterial(*material);
                replacement->AssignName(name);
            }
            replacement->SetNoCollDet(true);
            replaced.emplace_back(material, replacement);
        }
        poly->SetMaterial(replacement);
    }
    for (const auto& entry : replaced) entry.second->Release();
}

// Any material in memory with a portal name asks for sectors, not only the
// level mesh's own: without sector polygons the sector pass finds nothing.
bool AnyMaterialHasPortalName() {
    for (zCObject* object : zCMaterial::GetStaticClassDef()->GetObjectList()) {
        const auto* material = static_cast<const zCMaterial*>(object);
        if (material->HasPortalName()) return true;
    }
    return false;
}

}  // namespace

int zCWorld::CollectLevelCompoMeshes(zCTree_Vob* node, int removeLevelCompos) {
    zCVob* vob = node->GetData();
    auto* compo = zDYNAMIC_CAST<zCVobLevelCompo>(vob);
    if (compo)
        if (auto* mesh = zDYNAMIC_CAST<zCMesh>(compo->GetVisual())) bspBuildTree->AddMesh(*mesh, compo->trafoOSToWS);
    for (zCVob* child : ChildVobs(node))
        if (zCTree_Vob* childNode = child->GetGlobalVobTreeNode())
            CollectLevelCompoMeshes(childNode, removeLevelCompos);
    if (!compo) return 0;
    if (removeLevelCompos) {
        DetachVob(compo);
        return 1;
    }
    compo->SetShowVisual(false);
    return 0;
}

int zCWorld::MergeStaticVobsIntoLevel(zCTree_Vob* node) {
    zCVob* vob = node->GetData();
    bool merged = false;
    if (vob && vob->GetClassDescriptor() == zCVob::GetStaticClassDef() && vob->GetStaticVob() &&
        vob->GetVobType() == zVOB_TYPE_NORMAL && vob->visualAniMode == 0) {
        if (auto* proto = zDYNAMIC_CAST<zCProgMeshProto>(vob->GetVisual())) {
            vob->floorPolygon = nullptr;
            vob->CalcFloorPolygon();
            const zCPolygon* floor = vob->GetFloorPolygon();
            if (!floor || !floor->IsSectorPoly()) {
                zCMesh* mesh = proto->CreateStaticMesh();
                if (mesh && mesh->GetNumPoly() <= kMaxMergedVobPolys) {
                    if (!vob->GetCollDetDyn()) UseVobMaterials(*mesh);
                    bspBuildTree->AddMesh(*mesh, vob->trafoOSToWS);
                    ++s_statVobsMerged;
                    s_statPolysMerged += mesh->GetNumPoly();
                    merged = true;
                }
                if (mesh) mesh->Release();
            }
        }
    }
    for (zCVob* child : ChildVobs(node))
        if (zCTree_Vob* childNode = child->GetGlobalVobTreeNode()) MergeStaticVobsIntoLevel(childNode);
    if (!merged) return 0;
    DetachVob(vob);
    return 1;
}

void zCWorld::MergeStaticVobsStep(bool sectors) {
    // The objects find their floor in the tree built so far.
    bspTree.BuildFromCompileTree(*bspBuildTree);
    MergeStaticVobsIntoLevel(&globalVobTree);
    bspTree.ClearTree();
    PlaceVobSubtreeInBsp(nullptr);
    bspBuildTree->mesh->CalcBBox3D(true);
    if (sectors) bspBuildTree->CreateBspSectors();
}

void zCWorld::CompileWorld(int treeMode, float optimize, int removeLevelCompos, int editorMode,
                           std::vector<zCPolygon*>* polyList) {
    if (compiled) return;
    zworldFile.bspCompiledThisRun = 1;
    // The build runs with 53-bit precision; the caller's control word comes back at the end.
    const uint32_t oldFpuWord = GetFpuControlWord();
    zfpu.SetDoublePrecision();
    delete bspBuildTree;
    bspBuildTree = new zCBspBuildTree;
    bspBuildTree->SetMode(treeMode == zCBspTree::zBSP_MODE_OUTDOOR ? zCBspTree::zBSP_MODE_OUTDOOR
                                                                   : zCBspTree::zBSP_MODE_INDOOR);
    bspBuildTree->mesh = new zCMesh;
    bspBuildTree->ownsMesh = true;
    CollectLevelCompoMeshes(&globalVobTree, removeLevelCompos);
    zCMesh* mesh = bspBuildTree->mesh;
    mesh->CalcBBox3D(true);

    if (bspBuildTree->bspTreeMode == zCBspTree::zBSP_MODE_INDOOR) {
        DebugText("D: WORLD: BspMode: INDOOR");
        std::vector<zTIndoorPortal*> portals;
        if (!editorMode) {
            mesh->ReleaseBlockStorage();
            mesh->ConvertTrisToPolys(false);
            bspTree.PrepareIndoorPortals(mesh, portals);
        }
        bspBuildTree->BuildTree(optimize);
        bspTree.BuildFromCompileTree(*bspBuildTree);
        if (!editorMode) bspTree.CreateIndoorPortals(portals);
        for (zTIndoorPortal* portal : portals) delete portal;
    } else {
        DebugText("D: WORLD: BspMode: OUTDOOR");
        const bool sectors = !editorMode && AnyMaterialHasPortalName();
        const bool merge = s_mergeVobsWithLevel || (zoptions && zoptions->HasCommandLineSwitch("MERGEVOBSWITHLEVEL"));
        s_statVobsMerged = 0;
        s_statPolysMerged = 0;
        if (sectors) {
            DebugText("D: WORLD: Building Sector-BSP...");
            bspBuildTree->BuildTree(optimize);
            bspBuildTree->CreateBspSectors();
            if (merge) MergeStaticVobsStep(true);
            bspBuildTree->FreeNodes();
            mesh->ReleaseBlockStorage();
            mesh->ConvertTrisToPolys(true);
        } else if (merge) {
            // A first tree, so that the objects can find their floor.
            bspBuildTree->BuildTree(optimize);
            MergeStaticVobsStep(false);
            bspBuildTree->FreeNodes();
        }
        DebugText("D: WORLD: Building real BSP...");
        bspBuildTree->MarkGhostOccluders();
        bspBuildTree->BuildTree(optimize);
        bspTree.BuildFromCompileTree(*bspBuildTree);
        bspTree.TakeSectors(*bspBuildTree);
        bspTree.SelectOccluders();
    }
    if (polyList) {
        polyList->clear();
        if (zCMesh* level = bspTree.GetMesh())
            for (int i = 0; i < level->GetNumPoly(); ++i) polyList->push_back(level->Poly(i));
    }
    delete bspBuildTree;
    bspBuildTree = nullptr;
    compiled = 1;
    compiledEditorMode = editorMode ? 1 : 0;
    PlaceVobSubtreeInBsp(nullptr);
    SetFpuControlWord(oldFpuWord);
}
