// What one node of a vob's skeletal model touches: other vobs (by their
// models' nodes, their oriented boxes or their bounding boxes), static
// meshes and the level's polygons. The fight code asks which things a
// weapon or a limb strikes and what they are made of.
#include "engine/world/zModelNodeHits.h"

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <vector>

namespace {

// Touching boxes overlap.
bool Overlap(const zTAlignedBox3D& a, const zTAlignedBox3D& b) {
    return a.mins.x <= b.maxs.x && b.mins.x <= a.maxs.x && a.mins.y <= b.maxs.y && b.mins.y <= a.maxs.y &&
           a.mins.z <= b.maxs.z && b.mins.z <= a.maxs.z;
}

// The centre of the part where the two boxes overlap.
zVECTOR3 IntersectionCentre(const zTAlignedBox3D& a, const zTAlignedBox3D& b) {
    zTAlignedBox3D overlap = a;
    overlap.ClipToBox(b);
    return overlap.Center();
}

// A box that is a single point grows by 20 in every direction.
zTAlignedBox3D WidenPoint(zTAlignedBox3D box) {
    if (box.mins == box.maxs) {
        box.mins -= zVECTOR3(20, 20, 20);
        box.maxs += zVECTOR3(20, 20, 20);
    }
    return box;
}

// The node boxes at the model's present place: the model keeps them once
// per world frame, but its vob may have moved (or a node got a visual)
// since.
void RefreshNodes(zCModel* model) {
    model->nodeWorldStamp = -1;
    model->UpdateNodeWorld();
}

bool IsExactly(const zCVisual* visual, const zCClassDef* classDef) {
    return visual && visual->GetClassDescriptor() == classDef;
}

zTOrientedBox3D* NodeBox(const zCModelNodeState* node) {
    return node && node->visual ? node->visual->GetOrientedBox() : nullptr;
}

// Whether the vob may be hit at all.
bool Hittable(const zCVob* self, const zCVob* other) {
    return other && other != self && other->GetVisual() && other->GetShowVisual() && other->GetCollDetDyn();
}

// The model of the vob when its visual is exactly a skeletal model.
zCModel* ExactModel(const zCVob* vob) {
    zCVisual* visual = vob->GetVisual();
    return IsExactly(visual, zCModel::GetStaticClassDef()) ? static_cast<zCModel*>(visual) : nullptr;
}

// The first polygon the node touches gives a material record. The polygons
// lie in the space that objectToWorld carries into the world (null: they
// are world polygons).
void PolyHits(const zCVob* self, zCModel* model, zCModelNodeState* node, int computePoints, zCPolygon** polys,
              int numPolys, const zMATRIX4* objectToWorld, zCLinkList<zTNodeHitRecord*>& hits) {
    if (!polys || numPolys < 1) return;
    RefreshNodes(model);
    const zTAlignedBox3D box = WidenPoint(node->worldBox);
    // Polygon space into the node's space, and the node box in polygon space.
    zMATRIX4 polyToNode = node->trafoObjToWorld.InverseRigid();
    zTAlignedBox3D boxInPolySpace = box;
    if (objectToWorld) {
        polyToNode = polyToNode * *objectToWorld;
        boxInPolySpace = box.Transformed(objectToWorld->InverseRigid());
    }
    const zTOrientedBox3D* nodeBox = NodeBox(node);
    for (int i = 0; i < numPolys; ++i) {
        zCPolygon* poly = polys[i];
        if (!poly || poly->GetPortalKind() != 0 || poly == self->GetFloorPolygon()) continue;
        zCMaterial* material = poly->GetMaterial();
        if (material && material->GetNoCollDet()) continue;
        const bool hit = nodeBox ? nodeBox->TestPolygon(*poly, polyToNode) : poly->IntersectsBox(boxInPolySpace);
        if (!hit) continue;
        auto* record = new zTNodeHitRecord();
        record->hitMaterial = material;
        if (computePoints) {
            zTAlignedBox3D polyBox = poly->GetBBox3D();
            if (objectToWorld) polyBox = polyBox.Transformed(*objectToWorld);
            record->hitPoint = IntersectionCentre(polyBox, box);
        }
        hits.InsertFront(record);
        return;
    }
}

// A progressive mesh that was hit gives a record with the material of its
// first sub-mesh that collides.
void ProgMeshHit(const zCProgMeshProto* mesh, const zTAlignedBox3D& meshBox, const zTAlignedBox3D& box,
                 zCLinkList<zTNodeHitRecord*>& hits) {
    for (int s = 0; s < mesh->numSubMeshes; ++s) {
        zCMaterial* material = mesh->subMeshes[s].material;
        if (!material || material->GetNoCollDet()) continue;
        auto* record = new zTNodeHitRecord();
        record->hitMaterial = material;
        record->hitPoint = IntersectionCentre(meshBox, box);
        hits.InsertFront(record);
        return;
    }
}

}  // namespace

void zDeleteNodeHitRecords(zCLinkList<zTNodeHitRecord*>& hits) {
    for (zCLinkList<zTNodeHitRecord*>* cell = hits.next; cell; cell = cell->next) delete cell->data;
    hits.FreeAll();
}

void zCVob::CheckNodeHitsOnVobs(zCModelNodeState* node, int computePoints, zCLinkList<zTNodeHitRecord*>& hits) {
    zCModel* model = ExactModel(this);
    if (!node || !model || !homeWorld) return;
    RefreshNodes(model);
    const zTAlignedBox3D box = model->GetNodeWorldBox(node);
    std::vector<zCVob*> found;
    homeWorld->GetBspTree()->GatherVobsInBox(box, found);
    const zTOrientedBox3D* nodeBox = NodeBox(node);
    for (zCVob* other : found) {
        if (!Hittable(this, other)) continue;
        if (zCModel* otherModel = ExactModel(other)) {
            // The other model's nodes that touch this node.
            RefreshNodes(otherModel);
            std::vector<zCModelNodeState*> touched;
            if (nodeBox) {
                // The other model finds its nodes (and its soft skins' node
                // boxes) that touch this node's box, seen from this model.
                otherModel->CollectNodesTouchedBy(node, trafoOSToWS.InverseRigid() * other->trafoOSToWS, touched);
            } else {
                // A node visual without a box tree meets the other's node
                // visuals by their world boxes.
                for (int i = 0; i < otherModel->GetNumNodes(); ++i) {
                    zCModelNodeState* otherNode = otherModel->GetNode(i);
                    if (otherNode->visual && Overlap(box, otherNode->worldBox))
                        touched.insert(touched.begin(), otherNode);
                }
            }
            if (touched.empty()) continue;
            auto* record = new zTNodeHitRecord();
            zVECTOR3 sum(0, 0, 0);
            for (auto it = touched.rbegin(); it != touched.rend(); ++it) {
                record->nodeHits.InsertFront(*it);
                sum += IntersectionCentre(box, (*it)->worldBox);
            }
            if (computePoints) record->hitPoint = sum / static_cast<float>(touched.size());
            record->hitVob = other;
            hits.InsertFront(record);
            continue;
        }
        const zTAlignedBox3D& otherBox = other->GetBBox3DWorld();
        if (const zTOrientedBox3D* tree = other->GetVisual()->GetOrientedBox()) {
            if (!nodeBox) continue;
            const zMATRIX4 nodeWorld = node->trafoObjToWorld;
            if (!nodeBox->TestTransformed(*tree, nodeWorld.InverseRigid() * other->trafoOSToWS)) continue;
        } else if (!Overlap(otherBox, box)) {
            continue;
        }
        auto* record = new zTNodeHitRecord();
        record->hitVob = other;
        if (computePoints) record->hitPoint = IntersectionCentre(otherBox, box);
        hits.InsertFront(record);
    }
}

void zCVob::CheckNodeHitsOnLevel(zCModelNodeState* node, int includeVobs, zCLinkList<zTNodeHitRecord*>& hits) {
    zCModel* model = ExactModel(this);
    if (!node || !model || !homeWorld) return;
    RefreshNodes(model);
    const zTAlignedBox3D box = WidenPoint(node->worldBox);
    zCBspTree* tree = homeWorld->GetBspTree();
    std::vector<zCVob*> found;
    tree->GatherVobsInBox(box, found);
    const zTOrientedBox3D* nodeBox = NodeBox(node);
    for (zCVob* other : found) {
        if (!Hittable(this, other)) continue;
        const zTAlignedBox3D& otherBox = other->GetBBox3DWorld();
        zCVisual* visual = other->GetVisual();
        // By name: programs without progressive meshes link this alone.
        const bool progMesh = visual->GetClassDescriptor()->GetClassName() == "zCProgMeshProto";
        const zVECTOR3 extent = otherBox.GetExtent();
        if (progMesh && 0.5f * std::max({extent.x, extent.y, extent.z}) < 300.0f) {
            // Small meshes: their box trees against the node's.
            const zTOrientedBox3D* tree = visual->GetOrientedBox();
            if (!includeVobs || !tree || !nodeBox) continue;
            if (!nodeBox->TestTransformed(*tree, node->trafoObjToWorld.InverseRigid() * other->trafoOSToWS)) continue;
            ProgMeshHit(static_cast<zCProgMeshProto*>(visual), otherBox, box, hits);
            continue;
        }
        if (!includeVobs || !Overlap(otherBox, box)) continue;
        if (progMesh) {
            ProgMeshHit(static_cast<zCProgMeshProto*>(visual), otherBox, box, hits);
            continue;
        }
        // Static meshes: their polygons.
        if (IsExactly(other->GetVisual(), zCMesh::GetStaticClassDef())) {
            auto* mesh = static_cast<zCMesh*>(other->GetVisual());
            std::vector<zCPolygon*> meshPolys;
            for (int i = 0; i < mesh->GetNumPoly(); ++i) meshPolys.push_back(mesh->Poly(i));
            if (meshPolys.empty()) continue;
            // A mesh's polygons lie in its vob's space.
            PolyHits(this, model, node, includeVobs, meshPolys.data(), static_cast<int>(meshPolys.size()),
                     &other->trafoOSToWS, hits);
            if (hits.GetNumInList() > 0) return;
        }
    }
    std::vector<zCPolygon*> polys;
    tree->GatherPolysInBox(box, polys);
    if (!polys.empty()) CheckNodeHitsOnPolys(node, includeVobs, polys.data(), static_cast<int>(polys.size()), hits);
}

void zCVob::CheckNodeHitsOnPolys(zCModelNodeState* node, int computePoints, zCPolygon** polys, int numPolys,
                                 zCLinkList<zTNodeHitRecord*>& hits) {
    zCModel* model = ExactModel(this);
    if (!node || !model || !homeWorld) return;
    PolyHits(this, model, node, computePoints, polys, numPolys, nullptr, hits);
}
