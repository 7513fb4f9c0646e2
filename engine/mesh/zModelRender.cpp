// Drawing a model: camera-space node matrices, node visuals inside the view,
// the hand-slot mode, soft skins; texture animation states; applying and
// removing mesh libraries; the nodes touched by a visual's box.
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zSoftSkin.h"
#include "engine/render/zCamera.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVobLightSet.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

// Progressive meshes and soft skins are reached by class name and through
// the drawing hooks their own files install, so programs without them (and
// their ".3DS" visual class) link the model alone.
zCModel::NodeMeshDrawer zCModel::s_drawNodeProgMesh = nullptr;
zCModel::SkinDrawer zCModel::s_drawSoftSkin = nullptr;
zCModel::MorphNodeDrawer zCModel::s_drawNodeMorphMesh = nullptr;
zCModel::MorphMeshOf zCModel::s_morphMeshOf = nullptr;

namespace {

// A null visual and a class name that is not registered both answer false, so the static casts
// made after this test run only on a matching visual. Subclasses of the named class match too.
bool IsOfClass(const zCVisual* visual, const char* className) {
    if (!visual) return false;
    const zCClassDef* def = zCClassDef::FindClass(className);
    return def && zCClassDef::IsSubclassOf(def, visual->GetClassDescriptor());
}

}  // namespace

// ---------------------------------------------------------------------------
// Texture animation states

void zCModelTexAniState::SetChannelVariation(int channel, int frame, const char* namePart) {
    if (channel < 0 || channel > 1) return;
    // The frame is only stored here; UpdateTexList hands it to the textures. With no namePart
    // every slot is set, otherwise only slots whose texture name contains it.
    for (int i = 0; i < textureCount; ++i)
        if (!namePart || (textures[i] && textures[i]->GetObjectName().find(namePart) != std::string::npos))
            frames[channel][i] = frame;
}

void zCModelTexAniState::UpdateTexList() {
    for (int i = 0; i < textureCount; ++i) {
        if (!textures[i]) continue;
        textures[i]->SetActAniFrame(0, frames[0][i]);
        textures[i]->SetActAniFrame(1, frames[1][i]);
    }
}

// Gathers distinct textures in the order they are first met. That order matters: SetTexList turns
// the position in the list into the slot that frames is indexed by.
void zCModelTexAniState::Collect(zCVisual* visual, std::vector<zCTexture*>& into) {
    auto add = [&](zCTexture* t) {
        if (t && std::find(into.begin(), into.end(), t) == into.end()) into.push_back(t);
    };
    if (auto* mesh = dynamic_cast<zCMesh*>(visual)) {
        for (int p = 0; p < mesh->GetNumPoly(); ++p) {
            zCMaterial* m = mesh->Poly(p)->GetMaterial();
            if (!m) continue;
            // Collecting also changes the materials of a plain mesh: they become smooth and get
            // fixed dynamic light values. The other branches read textures only.
            m->SetFlag(zCMaterial::FLAG_SMOOTH, true);
            m->dynLightBias = 0.0f;
            m->dynLightScale = 0.6f;
            add(m->GetTexture());
        }
    } else if (IsOfClass(visual, "zCMorphMesh")) {
        // Through the progressive mesh it draws.
        zCVisual* mesh = zCModel::s_morphMeshOf ? zCModel::s_morphMeshOf(visual) : nullptr;
        // The second test stops endless recursion should the hook hand back the morph mesh itself.
        if (mesh && mesh != visual) Collect(mesh, into);
    } else if (IsOfClass(visual, "zCProgMeshProto")) {
        const auto* pm = static_cast<const zCProgMeshProto*>(visual);
        for (int s = 0; s < pm->numSubMeshes; ++s)
            if (pm->subMeshes[s].material) add(pm->subMeshes[s].material->GetTexture());
    }
}

void zCModelTexAniState::SetTexList(const std::vector<zCTexture*>& collected) {
    // The count is cleared before the size check, so a list with too many textures leaves the
    // state empty instead of cut to the first kMaxTextures.
    textureCount = 0;
    for (auto& row : frames) std::fill(std::begin(row), std::end(row), 0);
    if (static_cast<int>(collected.size()) > kMaxTextures) {
        zERR_FAULT(zSTRING("D: zModel(zCModelTexAniState::BuildTexListFromMesh): Too many textures in meshLib.. ") +
                   zSTRING(static_cast<int>(collected.size())));
        return;
    }
    for (zCTexture* t : collected) textures[textureCount++] = t;
}

void zCModelTexAniState::BuildFromMeshLib(const zCModelMeshLib* lib) {
    std::vector<zCTexture*> collected;
    // A null library is allowed and gives an empty texture list.
    if (lib) {
        for (const zCModelMeshLib::NodeMesh& entry : lib->meshNodeList) Collect(entry.visual, collected);
        for (zCMeshSoftSkin* skin : lib->meshSoftSkinList) Collect(skin, collected);
    }
    SetTexList(collected);
}

void zCModelTexAniState::BuildFromVisual(zCVisual* visual) {
    std::vector<zCTexture*> collected;
    Collect(visual, collected);
    SetTexList(collected);
}

// ---------------------------------------------------------------------------
// Mesh libraries (applying them: zModelMeshLib.cpp)

void zCModel::RemoveAllMeshLibs() {
    // Libraries go in reverse order of applying. The record is copied and popped first, so the
    // list no longer names the library while it works on this model; Release comes last because
    // the library is still used before it.
    while (!appliedMeshLibs.empty()) {
        AppliedMeshLib record = appliedMeshLibs.back();
        appliedMeshLibs.pop_back();
        delete record.texState;
        record.lib->RemoveFromModel(this);
        record.lib->Release();
    }
}

// ---------------------------------------------------------------------------
// Drawing

bool zCModel::Render(zTRenderContext& ctx) {
    drawn = 0;
    for (AppliedMeshLib& record : appliedMeshLibs) record.texState->UpdateTexList();
    zCViewCamera* cam = ctx.cam;
    const zVECTOR3 rest = restBox.GetExtent();
    // The limit grows with the product of the rest box extents: 100 by 200 by 50 gives 1000000 *
    // 0.00394285, about 3943. Only a character farther away than that loses full lighting.
    const float threshold = rest.x * rest.y * rest.z * 0.00394285f;
    const bool character = ownerVob && ownerVob->CharacterKind() != 0;
    const int fullLighting = (ctx.distance > threshold && character) ? 0 : 1;

    // One light set for every node visual and skin: far characters get the
    // cheap ambient light.
    zTVobLightSet lights;
    lights.farLighting = fullLighting ? 0 : 1;
    lights.fadeStart = fullLighting ? 0.0f : threshold;
    lights.objectToCamera = cam ? cam->GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA) : zMATRIX4::Identity;
    lights.CollectLights(ctx);
    if (cam) lights.TransformToCamera(cam->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA));

    zMATRIX4 base = zMATRIX4::Identity;
    if (cam) {
        // The matrix is read before the push and serves as the start for root nodes. Scale is
        // multiplied on the right, so it acts in model space, and children inherit it through
        // their parents.
        base = cam->GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA);
        cam->PushMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
        if (modelFlags & kFlagScaled) {
            zMATRIX4 s = zMATRIX4::Identity;
            s.m[0][0] = scale.x, s.m[1][1] = scale.y, s.m[2][2] = scale.z;
            base = base * s;
        }
    }
    std::vector<zMATRIX4> nodeMatrices(nodes.size(), zMATRIX4::Identity);
    for (size_t k = 0; k < nodes.size(); ++k) {
        zCModelNodeState* node = nodes[k];
        // Parents must come before their children in nodes, since the parent's matrix of this
        // frame is read here. Despite the field's name the result is in camera space when there is
        // a camera.
        node->trafoObjToWorld = node->parent ? node->parent->trafoObjToWorld * node->trafo : base * node->trafo;
        // Stored before any of the skips below, because soft skins need the matrices of nodes
        // without a visual as well.
        nodeMatrices[k] = node->trafoObjToWorld;
        if (!node->visual) continue;
        if (handSlotsOnly && node->GetName() != "ZS_RIGHTHAND" && node->GetName() != "ZS_LEFTHAND") continue;
        if (node->texState) node->texState->UpdateTexList();
        zTRenderContext nodeCtx = ctx;
        if (cam) {
            cam->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA, node->trafoObjToWorld);
            // The planes must follow the matrix just set, as the box tested next is in the
            // visual's own space. The clip value goes into this node's copy of the context, so the
            // next node starts again from ctx.
            cam->ComputeFrustumPlanes();
            int clip = 15;
            if (cam->ClassifyBoxInFrustum(node->visual->GetBounds(), clip) == 1) continue;
            nodeCtx.clipFlags = clip;
        }
        zCVisual* visual = node->visual;
        const zSTRING& className = visual->GetClassDescriptor()->GetClassName();
        if (className == "zCMorphMesh") {
            // Heads and other morph meshes: lit from the node, swollen with
            // the model's fatness.
            const zMATRIX4 objectToCamera = lights.objectToCamera;
            // The light set is shared by all nodes and skins, so its matrix is swapped for this
            // one call and put back afterwards.
            lights.objectToCamera = node->trafoObjToWorld;
            if (s_drawNodeMorphMesh && s_drawNodeMorphMesh(visual, nodeCtx, &lights, fatness, fullLighting)) drawn = 1;
            lights.objectToCamera = objectToCamera;
        } else if (className == "zCProgMeshProto") {
            if (s_drawNodeProgMesh) s_drawNodeProgMesh(visual, nodeCtx, &lights);  // not counted
        } else if (visual->Render(nodeCtx)) {
            drawn = 1;
        }
    }
    if (character) {
        // Characters are lit as a whole from their root node (or their vob).
        if (!nodes.empty() && lightFromRootNode) {
            const zMATRIX4& root = nodes[0]->trafoObjToWorld;
            zMATRIX4 m = zMATRIX4::Identity;
            // The root's axes are brought to length 1 so that model scale does not reach the
            // lighting: (0, 0, 2) becomes (0, 0, 1). An axis of length zero is left alone to avoid
            // dividing by it.
            zVECTOR3 axes[3] = {root.GetAxisX(), root.GetAxisY(), root.GetAxisZ()};
            for (zVECTOR3& axis : axes) {
                const float length = axis.Length();
                if (length > 0.0f) axis = axis * (1.0f / length);
            }
            m.SetAxisX(axes[0]);
            m.SetAxisY(axes[1]);
            m.SetAxisZ(axes[2]);
            m.SetPosition(root.GetPosition());
            lights.objectToCamera = m;
        } else if (cam) {
            lights.objectToCamera = cam->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA) * ownerVob->trafoOSToWS;
        }
    }
    if (!nodes.empty()) cameraDistance = nodes[0]->trafoObjToWorld.GetPosition().Length();
    // The node positions are in camera space now: the skeleton's lines and labels.
    if (s_drawSkeleton) SkeletonLabels();
    UpdateNodeEffects();
    if (!handSlotsOnly && !hideSoftSkins && !softSkins.empty()) {
        if (cam) {
            // The node matrices already lead to camera space, so the camera's own object matrix
            // has to be identity or the skins would be transformed twice.
            cam->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA, zMATRIX4::Identity);
            cam->ComputeFrustumPlanes();
        }
        for (zCVisual* visual : softSkins)
            if (IsOfClass(visual, "zCMeshSoftSkin")) {
                static_cast<zCMeshSoftSkin*>(visual)->fullLighting = fullLighting;
                if (s_drawSoftSkin) s_drawSoftSkin(visual, ctx, nodeMatrices, &lights, fatness);
            }
        drawn = 1;
    }
    if (cam) {
        // Undoes the push made before the node loop and rebuilds the planes for the restored
        // matrix, so the caller's camera state is as it was.
        cam->PopMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
        cam->ComputeFrustumPlanes();
    }
    return drawn != 0;
}

void zCModel::CollectNodesTouchedBy(zCModelNodeState* probe, const zMATRIX4& t, std::vector<zCModelNodeState*>& out) {
    if (!probe || !probe->visual) return;
    // Leads into the probe node's own space, where all boxes are tested. The node matrices are
    // worked out anew from it in a local list, which leaves the camera-space ones written by
    // Render untouched.
    const zMATRIX4 m = ComputeNodeToModelMatrix(probe).InverseRigid() * t;
    const zTOrientedBox3D* probeBox = probe->visual->GetOrientedBox();
    if (!probeBox) return;
    std::vector<zMATRIX4> matrices(nodes.size());
    for (size_t k = 0; k < nodes.size(); ++k) {
        zCModelNodeState* node = nodes[k];
        // The node's own index stands for "no parent found", and such a node starts from m. Only
        // earlier entries are searched, so parents must precede children here too.
        size_t parent = k;
        for (size_t j = 0; j < k; ++j)
            if (nodes[j] == node->parent) parent = j;
        matrices[k] = (parent != k ? matrices[parent] : m) * node->trafo;
        if (!node->visual) continue;
        const zTOrientedBox3D* box = node->visual->GetOrientedBox();
        // Hits are put at the front, so the list ends up in reverse order of testing. A node
        // touched through both its visual and a skin box is listed more than once.
        if (box && probeBox->TestTransformed(*box, matrices[k])) out.insert(out.begin(), node);
    }
    for (zCVisual* visual : softSkins) {
        if (!IsOfClass(visual, "zCMeshSoftSkin")) continue;
        const auto* skin = static_cast<const zCMeshSoftSkin*>(visual);
        for (size_t j = 0; j < skin->nodeBoxes.size() && j < skin->nodeIndices.size(); ++j) {
            const int n = skin->nodeIndices[j];
            // A skin may name a node index this model does not have; that box is skipped.
            if (n < 0 || n >= static_cast<int>(nodes.size())) continue;
            if (probeBox->TestTransformed(*skin->nodeBoxes[j], matrices[static_cast<size_t>(n)]))
                out.insert(out.begin(), nodes[static_cast<size_t>(n)]);
        }
    }
}
