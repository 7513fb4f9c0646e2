// The static world: clearing it, placing objects anew in the level's tree,
// and marking the level's occluder polygons for the eye. The compile itself
// is in zWorldCompileLevel.cpp.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

void zCWorld::ClearStaticWorld() {
    // The outdoor sky looks at the world's own sky textures again.
    // (Told by the class registry, so that world programs without the
    // outdoor sky do not link it.)
    zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    zCClassDef* outdoorClass = zCClassDef::FindClass("zCSkyControler_Outdoor");
    if (bspTree.GetNumPolys() > 0 && sky && outdoorClass &&
        zCClassDef::IsSubclassOf(outdoorClass, sky->GetClassDescriptor()))
        static_cast<zCSkyControler_Outdoor*>(sky)->SetWorldCheckPending();
    zCPolygon::FreeFrameChangeLists();
    bspTree.ClearTree();
    compiled = 0;
    compiledEditorMode = 0;
    loadBudgetPending = 1;
    PlaceVobSubtreeInBsp(&globalVobTree);
}

void zCWorld::PlaceVobSubtreeInBsp(zCTree_Vob* node) {
    if (!node) node = &globalVobTree;
    if (zCVob* vob = node->GetData(); vob && vob->homeWorld == this) {
        vob->floorPolygon = nullptr;
        vob->CalcFloorPolygon();
        vob->RemoveFromBspLeafs();
        if (VobBelongsInBsp(vob)) bspTree.PlaceVob(vob);
    }
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling()) PlaceVobSubtreeInBsp(child);
}

int zCWorld::MarkOccluderPolys() {
    zCMesh* mesh = bspTree.GetMesh();
    if (!compiled || !mesh) return 0;
    auto* marker = new zCMaterial("Occluder_Poly_Mat");
    marker->SetColor(zRGBA(255, 50, 50, 255));
    int marked = 0;
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        if (!(poly->flags & zCPolygon::FLAG_OCCLUDER) || poly->GetPortalKind() != 0) continue;
        poly->SetMaterial(marker);
        ++marked;
    }
    marker->Release();
    return marked;
}
