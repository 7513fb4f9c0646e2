// Models from ASC exports: the load entry of the prototype, the assembly of
// the read objects into the node tree, node meshes in node space and as
// progressive meshes, soft skins from set-aside meshes and their weights,
// frame transforms made relative to the parent, the animation, the model's
// boxes and node checksum; the animation box; and the loaders the script and
// mesh library code call when no compiled file exists.
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zFileASC.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelMeshLib.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zSoftSkin.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Starting value of the inverted boxes (mins at +kBig, maxs at -kBig): the first box merged in
// replaces every side. A box whose mins.x is still kBig after a load has received no mesh.
constexpr float kBig = 3.4028235e38f;
// Frame matrices one file may make (64 bytes each).
constexpr size_t kFrameBudget = size_t{1} << 20;
// Deepest node chain a file may build (the tree is freed recursively).
constexpr int kMaxTreeDepth = 512;
// Both the frame count and the number of animated nodes are stored as int16_t in zCModelAni, so
// this limit is applied to each of them.
constexpr int kMaxFrames = 32767;

// Matches the key anywhere in the text and is case-sensitive. Callers that test several keys on
// one line therefore depend on the order of their tests.
bool Has(const zSTRING& s, const char* key) { return s.find(key) != std::string::npos; }

// Applies only the upper 3x3 of the matrix. Normals are directions, so the translation must not be
// added to them.
zVECTOR3 RotateOnly(const zMATRIX4& m, const zVECTOR3& v) {
    return zVECTOR3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
                    m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

// frameTrafos is an untyped pointer; in this loader it refers to one matrix per frame. A node
// without animation has null here, which callers must check.
std::vector<zMATRIX4>* FramesOf(const zTModelProtoNode* node) {
    return static_cast<std::vector<zMATRIX4>*>(node->frameTrafos);
}

zSTRING DirText(int index) { return zoptions ? zoptions->GetDirectoryText(index) : zSTRING(); }

// Visits the mesh and its LOD chain, skipping visuals that are not a zCMesh. The guard ends the
// walk if the chain should loop back on itself.
void ForEachMesh(zCVisual* head, const auto& fn) {
    size_t guard = 0;
    for (zCVisual* v = head; v && guard < 1000000; v = v->GetNextLodVisual(), ++guard)
        if (auto* mesh = dynamic_cast<zCMesh*>(v)) fn(mesh);
}

}  // namespace

// ---- assembling the objects ---------------------------------------------------------------

void zCModelASCReader::DestroyNode(Object& object) {
    if (object.node && object.nodeIsNew) {
        zReleaseNodeVisual(object.node);
        delete object.node;
    }
    object.node = nullptr;
    object.frames.reset();
}

// Returns true when the mesh has left the node, either set aside for a soft skin or handed to the
// parent bone; in a tree load the caller then discards the node. False covers a mesh kept on the
// node, no mesh at all and a refused mesh, so the caller must also look at failed.
bool zCModelASCReader::ProcessNodeMesh(zTModelProtoNode* node, zCModelMeshTree* parentEntry, bool softSkin) {
    if (!node || !node->visual) return false;
    auto* mesh = dynamic_cast<zCMesh*>(node->visual);
    if (!mesh) return false;
    if (mesh->GetNumPoly() > 0 && mesh->GetNumVert() > 0) {
        // The box is merged before the vertices are moved into node space, while they are still in
        // the same space for all nodes. After the transform below, boxes of different nodes could
        // no longer be combined.
        mesh->CalcBBox3D(false);
        const zTAlignedBox3D& b = mesh->GetBBox3D();
        zTAlignedBox3D& box = proto->bbox3D;
        box.mins =
            zVECTOR3(std::min(box.mins.x, b.mins.x), std::min(box.mins.y, b.mins.y), std::min(box.mins.z, b.mins.z));
        box.maxs =
            zVECTOR3(std::max(box.maxs.x, b.maxs.x), std::max(box.maxs.y, b.maxs.y), std::max(box.maxs.z, b.maxs.z));
    }
    // Portal polygons may come without a material; any other polygon without one makes the whole
    // mesh refused.
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        const zCPolygon* poly = mesh->Poly(i);
        if ((poly->flags & zCPolygon::PORTAL_KIND_MASK) == 0 && !poly->GetMaterial()) {
            Refuse(zSTRING("D: MDL: ASC mesh has a polygon without material: ") + mesh->GetMeshName());
            zReleaseNodeVisual(node);
            return false;
        }
    }
    // From here on this code holds the node's reference.
    zCVisual* visual = node->visual;
    // Cleared so that a later DestroyNode on this node does not release the visual a second time.
    node->visual = nullptr;
    if (softSkin) {
        // The vertices stay in model space here, since a soft skin is bound to several nodes and
        // not to this one.
        proto->sourceVisuals.push_back(visual);
        return true;
    }
    // Takes the vertices from model space into the node's own space. With an unrotated node at
    // (0,100,0), a vertex at (5,120,0) becomes (5,20,0). The feature normals are computed again
    // because the vertices have changed.
    const zMATRIX4 toNode = node->trafoObjToWorld.InverseRigid();
    ForEachMesh(visual, [&](zCMesh* m) {
        m->TransformVerts(toNode, true);
        m->ComputeFeatureNormals(1);
    });
    zTModelProtoNode* parent = parentEntry ? parentEntry->data : nullptr;
    bool moved = false;
    // All conditions must hold: the parent has no visual yet, its name contains BIP01, and this
    // node's name contains ZM_ but not ZS_. A second carrier below the same bone therefore keeps
    // its own mesh.
    if (parent && !parent->visual && Has(node->nodeName, "ZM_") && !Has(node->nodeName, "ZS_") &&
        Has(parent->nodeName, "BIP01")) {
        // A mesh carrier hands its mesh to the bone above it.
        ForEachMesh(visual, [&](zCMesh* m) {
            // node->trafo leads from node space to parent space, so the mesh keeps its place when
            // it hangs on the bone. With an offset of (0,10,0), the vertex (5,20,0) becomes
            // (5,30,0).
            m->TransformVerts(node->trafo, true);
            m->ComputeFeatureNormals(1);
        });
        moved = true;
    }
    if (!(loadFlags & zASC_LOAD_PLAIN_MESH)) {
        auto* prog = new zCProgMeshProto;
        // Without LOD only the lowest bit is added: 4 becomes 5, just as 42 becomes 43 for soft
        // skins.
        const int flags = noLod ? 5 : 4;
        s_lastNodeMeshBuildFlags = flags;
        zCProgMeshBuild::Build(static_cast<zCMesh*>(visual), prog, nullptr, flags);
        prog->CreateVertexBuffer();
        // The new progressive mesh replaces the source meshes, so the whole LOD chain is released
        // and not just its head.
        zReleaseVisualChain(visual);
        visual = prog;
    }
    // The parent gets the visual through SetVisual, after which this function gives up its own
    // reference. In the other branch that reference simply passes back to the node.
    if (moved) {
        parent->SetVisual(visual);
        visual->Release();
    } else {
        node->visual = visual;
    }
    return moved;
}

// Puts one read object into the prototype. False ends the load; true also covers objects that were
// dropped without harm, such as skipped ones or those with an unknown parent.
bool zCModelASCReader::AssembleObject(Object& object) {
    if (object.skipNode || !object.node || failed) {
        DestroyNode(object);
        return !failed;
    }
    zTModelProtoNode* node = object.node;
    bool moved = false;
    if (!object.skipMesh) moved = ProcessNodeMesh(node, object.parentEntry, object.softSkin);
    if (failed) {
        DestroyNode(object);
        return false;
    }
    zCModelMeshTree* entry = nullptr;
    // Without the tree flag the hierarchy stays as it is: the file may only add meshes or frames
    // to nodes that already exist, and unknown nodes are dropped without an error.
    if (!(loadFlags & zASC_LOAD_TREE)) {
        if (object.nodeIsNew) {
            DestroyNode(object);  // not part of the model's hierarchy
            return true;
        }
        entry = proto->FindMeshTreeNode(node->nodeName);
    } else {
        // The node only carried a mesh that now lives elsewhere, so neither the node nor its
        // frames enter the model.
        if (moved) {
            DestroyNode(object);
            return true;
        }
        if (!object.parentEntry && !object.parentName.empty()) {
            DestroyNode(object);  // its named parent is unknown
            return true;
        }
        // Only the first node of the list may be without a parent; a second root fails the load.
        if (!object.parentEntry && !proto->nodeList.empty()) {
            Refuse(zSTRING("D: zModel(zCModelProto::ReadGeomobj): more than 1 'BIP01' rootNode in hierarchy: ") +
                   node->nodeName);
            DestroyNode(object);
            return false;
        }
        // Counts the ancestors up to the tree's top entry, which has no data. The root counts 0,
        // so a node with 511 ancestors is accepted and one with 512 is refused.
        int depth = 0;
        for (zCModelMeshTree* e = object.parentEntry; e && e->data; e = e->parent) ++depth;
        if (depth >= kMaxTreeDepth) {
            Refuse(zSTRING("D: MDL: ASC node hierarchy too deep: ") + node->nodeName);
            DestroyNode(object);
            return false;
        }
        if (object.parentEntry) {
            entry = object.parentEntry->AddChild(node);
            node->parentNode = object.parentEntry->data;
        } else {
            entry = proto->meshTree.AddChild(node);
            node->parentNode = nullptr;
        }
        // A parent must already have its entry before a child can be attached, so parents come
        // before their children in nodeList. CalcAniBBox and RemoveAddedNodes build on this order.
        proto->nodeList.push_back(node);
        // From here a failure must not delete the node through DestroyNode; RemoveAddedNodes takes
        // it out of the tree and the list instead.
        object.nodeIsNew = false;  // the prototype owns it now
    }
    if (object.frames && entry) {
        // Animations are matched to nodes by name, so two animated nodes of the same name could
        // not be told apart.
        for (const auto& a : animated)
            if (a.first->nodeName == node->nodeName) {
                Refuse(zSTRING("D: zModelProto(zModelProto::Load3DSMAXAsc): Same node-name used several times: ") +
                       node->nodeName);
                return false;
            }
        if (animated.size() >= static_cast<size_t>(kMaxFrames)) {
            Refuse(zSTRING("D: MDL: ASC file animates too many nodes: ") + baseName);
            return false;
        }
        // The frames move from the object to the animated list, and the node keeps a plain pointer
        // to them for Localize.
        std::vector<zMATRIX4>* frames = object.frames.release();
        node->frameTrafos = frames;
        animated.emplace_back(node, frames);
    }
    return true;
}

// Turns a mesh and its vertex weights into a soft skin of the prototype and uses up the mesh
// reference. The node matrices come from nodeList, so the nodes must be in the prototype before
// this runs.
void zCModelASCReader::BuildSoftSkin(zCMesh* mesh, std::vector<VertexWeights>& weights) {
    auto* skin = new zCMeshSoftSkin;
    std::vector<int> vertexMap;
    const int flags = noLod ? 43 : 42;
    s_lastSoftSkinBuildFlags = flags;
    // Building may reorder or drop vertices. vertexMap gives the source vertex for each position
    // of the skin, and all weights are looked up through it.
    zCProgMeshBuild::Build(mesh, skin, &vertexMap, flags);
    const auto& nodes = proto->nodeList;
    const auto nodeMatrix = [&](int index) {
        return index >= 0 && static_cast<size_t>(index) < nodes.size()
                   ? nodes[static_cast<size_t>(index)]->trafoObjToWorld
                   : zMATRIX4::Identity;
    };
    // A vertex without weights is bound to the first node.
    const int numVerts = mesh->GetNumVert();
    // Grows the weight list to the vertex count where needed, so that weightsOf can index it with
    // any vertex below numVerts. The fallback binding has weight 1 and its position in the space
    // of node 0, as the mesh is released before the stream is written.
    for (int v = 0; v < numVerts; ++v) {
        if (static_cast<size_t>(v) >= weights.size()) weights.resize(static_cast<size_t>(v) + 1);
        VertexWeights& w = weights[static_cast<size_t>(v)];
        if (!w.weights.empty()) continue;
        w.weights.push_back(1.0f);
        w.nodes.push_back(0);
        w.positions.push_back(nodeMatrix(0).InverseRigid() * mesh->Vertex(v)->position);
    }
    mesh->Release();

    proto->meshSoftSkinList.push_back(skin);
    skin->lodMorphFraction = 0.03f;
    const int numPositions = skin->positions.num;
    const auto weightsOf = [&](int p) -> const VertexWeights* {
        const int v = static_cast<size_t>(p) < vertexMap.size() ? vertexMap[static_cast<size_t>(p)] : -1;
        return v >= 0 && v < numVerts ? &weights[static_cast<size_t>(v)] : nullptr;
    };
    // The stream is allocated in one piece, so the weights are counted first. Three positions with
    // 1, 2 and 2 weights give a total of 5 records.
    int total = 0;
    for (int p = 0; p < numPositions; ++p)
        if (const VertexWeights* w = weightsOf(p)) total += static_cast<int>(w->weights.size());
    skin->AllocWeightStream(numPositions, total);
    for (int p = 0; p < numPositions; ++p) {
        const VertexWeights* w = weightsOf(p);
        const int n = w ? static_cast<int>(w->weights.size()) : 0;
        // The count is written for every position, even when it is 0, and its records follow
        // directly. Both passes must use the same lookup, or the stream would not match the size
        // allocated for it.
        skin->AddWeightCount(n);
        for (int k = 0; k < n; ++k) {
            zTSkinWeight record;
            record.weight = w->weights[static_cast<size_t>(k)];
            record.position = w->positions[static_cast<size_t>(k)];
            record.nodeIndex = static_cast<uint8_t>(w->nodes[static_cast<size_t>(k)]);
            skin->AddWeight(record);
        }
    }
    // The index list comes before the boxes, as box k belongs to the node in nodeIndices[k]; the
    // loop below relies on this pairing.
    skin->BuildNodeIndexList();
    skin->BuildNodeBoxes();
    // Normals and boxes into the space of their node.
    for (int p = 0; p < numPositions && p < skin->positionNormals.num; ++p) {
        // A position may hang on several nodes but has only one normal, which is stored in the
        // space of the first node in its weight list.
        const VertexWeights* w = weightsOf(p);
        if (!w || w->nodes.empty()) continue;
        skin->positionNormals.Set(p, RotateOnly(nodeMatrix(w->nodes[0]).InverseRigid(), skin->positionNormals[p]));
    }
    for (size_t k = 0; k < skin->nodeBoxes.size() && k < skin->nodeIndices.size(); ++k)
        if (skin->nodeBoxes[k]) skin->nodeBoxes[k]->Transform(nodeMatrix(skin->nodeIndices[k]).InverseRigid());
    // Comes last, when normals and boxes have their final values.
    skin->CreateVertexBuffer();
}

// Makes each node's frame matrices relative to its parent. With an unrotated parent at (0,100,0)
// in a frame, a child at (0,130,0) ends up at (0,30,0). Frames of a node without a parent stay as
// they were read.
void zCModelASCReader::Localize(zCModelMeshTree* start, zCModelMeshTree* /*parentEntry*/) {
    // Children before their parent: the reverse of a walk that visits every
    // parent before its children.
    std::vector<zCModelMeshTree*> order, stack{start};
    while (!stack.empty()) {
        zCModelMeshTree* e = stack.back();
        stack.pop_back();
        order.push_back(e);
        for (zCModelMeshTree* c = e->firstChild; c; c = c->next) stack.push_back(c);
    }
    // A child needs its parent's frames while they are still in model space. If the parent were
    // converted first, the child would be made relative to the wrong matrix.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        zCModelMeshTree* e = *it;
        zTModelProtoNode* node = e->data;
        if (!node) continue;
        std::vector<zMATRIX4>* frames = FramesOf(node);
        zTModelProtoNode* parent = e->parent ? e->parent->data : nullptr;
        if (frames && parent) {
            std::vector<zMATRIX4>* parentFrames = FramesOf(parent);
            const zMATRIX4 parentRest = parent->trafoObjToWorld.InverseRigid();
            for (size_t f = 0; f < frames->size(); ++f) {
                // If the parent has no matrix for this frame, it is taken to stand still in its
                // rest pose.
                const zMATRIX4 inv =
                    parentFrames && f < parentFrames->size() ? (*parentFrames)[f].InverseRigid() : parentRest;
                (*frames)[f] = inv * (*frames)[f];
            }
        }
        // By now all children have been handled, so nobody reads this pointer again. The matrices
        // themselves stay in the animated list, from which Load takes the samples.
        node->frameTrafos = nullptr;
    }
}

void zCModelASCReader::RemoveAddedNodes() {
    auto& list = proto->nodeList;
    // Works from the end of the list, so children go before their parents and nodes that existed
    // before the load are not touched.
    while (list.size() > nodesAtStart) {
        zTModelProtoNode* node = list.back();
        list.pop_back();
        zCModelMeshTree* entry = proto->FindMeshTreeNode(node->nodeName);
        if (entry && entry->data == node) {
            // Added nodes are only ever below nodes of this load or the old tree.
            entry->data = nullptr;
            // Any remaining children are hung below the top of the tree first, because deleting an
            // entry frees everything below it. The next pointer is read before the child is
            // unlinked.
            zCModelMeshTree* c = entry->firstChild;
            while (c) {
                zCModelMeshTree* next = c->next;
                c->RemoveFromParent();
                proto->meshTree.AddChildNode(c);
                c = next;
            }
            delete entry;
        }
        zReleaseNodeVisual(node);
        delete node;
    }
    for (auto& a : animated) a.first->frameTrafos = nullptr;
}

// Reads the file block by block into the prototype, then makes the frames relative and builds the
// animation if asked to. Success does not promise an animation: outAni stays null without the
// animation flag or when there are no frames.
bool zCModelASCReader::Load(const zSTRING& aniName, int first, int last, int flags, float maxFps, zCModelAni** outAni) {
    if (outAni) *outAni = nullptr;
    if (RefuseTruncated()) return false;
    SetRange(first, last, flags);
    nodesAtStart = proto->nodeList.size();
    frameBudget = kFrameBudget;
    // s_maxFps is a static shared by all animations, so it has to be restored. That is why errors
    // in the loop below break instead of returning.
    const float previousMaxFps = zCModelAni::s_maxFps;
    zCModelAni::s_maxFps = maxFps;
    if (flags & zASC_LOAD_MESH) {
        proto->ReleaseSoftSkins();
        proto->bbox3D = zTAlignedBox3D(zVECTOR3(kBig, kBig, kBig), zVECTOR3(-kBig, -kBig, -kBig));
    }
    // Used for the animation when the file has no scene block that sets another speed.
    float frameSpeed = 25.0f;
    while (NextLine()) {
        // Tested first, since a comment line may contain one of the keywords below and would
        // otherwise be read as a block.
        if (Has(line, "*3DSMAX_ASCIIEXPORT") || Has(line, "*COMMENT")) continue;
        if (Has(line, "*SCENE")) {
            if (!ReadScene(frameSpeed)) break;
            if (numFrames > kMaxFrames) {
                Refuse(zSTRING("D: MDL: ASC frame range too long: ") + baseName);
                break;
            }
        } else if (Has(line, "*MATERIAL_LIST")) {
            ReadMaterialList();
        } else if (Has(line, "*MESH_SOFTSKINVERTS")) {
            std::vector<VertexWeights> weights;
            zCMesh* mesh = ReadSoftSkinVertList(weights);
            // After a failed read the mesh goes to the prototype's source visuals, so its
            // reference is not lost.
            if (mesh && failed) proto->sourceVisuals.push_back(mesh);
            else if (mesh) BuildSoftSkin(mesh, weights);
        } else if (Has(line, "*GEOMOBJECT") || Has(line, "*HELPEROBJECT")) {
            Object object;
            ReadGeomobj(object);
            if (!AssembleObject(object)) break;
        }
    }
    materialRefLists.clear();
    pendingMaterials.clear();
    zCModelAni* ani = nullptr;
    if (!failed) {
        // Must come before the samples are copied, as the animation stores transforms relative to
        // the parent.
        Localize(&proto->meshTree, nullptr);
        if ((flags & zASC_LOAD_ANI) && numFrames > 0) {
            ani = new zCModelAni;
            ani->fps = ani->fpsSource = frameSpeed;
            ani->numFrames = static_cast<int16_t>(std::min(numFrames, kMaxFrames));
            ani->numNodes = static_cast<int16_t>(animated.size());
            std::vector<std::vector<zMATRIX4>> trafos;
            trafos.reserve(animated.size());
            for (const auto& a : animated) trafos.push_back(*a.second);
            ani->SetSamples(trafos);
            // The array holds at least one element, even when no node is animated. Its entries
            // point to nodes owned by the prototype.
            ani->nodeList = new zTModelProtoNode*[std::max<size_t>(animated.size(), 1)];
            for (size_t n = 0; n < animated.size(); ++n) ani->nodeList[n] = animated[n].first;
            ani->ascName = baseName + ".ASC";
            ani->aniName = aniName;
            // The root is the first animated node without a parent; if there is none,
            // rootNodeIndex keeps its initial value.
            for (size_t n = 0; n < animated.size(); ++n)
                if (!animated[n].first->parentNode) {
                    ani->rootNodeIndex = static_cast<int>(n);
                    break;
                }
            // Maps each animated node to its place in the prototype's nodeList. If the two
            // animated nodes stand at places 0 and 7, the list is {0, 7}; a node not found gives
            // -1.
            ani->nodeIndexList.clear();
            for (const auto& a : animated) {
                int index = -1;
                for (size_t k = 0; k < proto->nodeList.size(); ++k)
                    if (proto->nodeList[k]->nodeName == a.first->nodeName) {
                        index = static_cast<int>(k);
                        break;
                    }
                ani->nodeIndexList.push_back(index);
            }
            // If the prototype does not accept the animation, it is released here and the whole
            // load counts as failed.
            if (!proto->AddAni(ani)) {
                ani->Release();
                ani = nullptr;
                failed = true;
            }
        }
    }
    zCModelAni::s_maxFps = previousMaxFps;
    if (failed) {
        if (flags & zASC_LOAD_TREE) RemoveAddedNodes();
        for (auto& a : animated) a.first->frameTrafos = nullptr;
        if (flags & zASC_LOAD_MESH) proto->bbox3D = zTAlignedBox3D();
        return false;
    }
    // No mesh was merged in, so the inverted box must not be left behind.
    if ((flags & zASC_LOAD_MESH) && proto->bbox3D.mins.x >= kBig) proto->bbox3D = zTAlignedBox3D();
    if (flags & zASC_LOAD_TREE) {
        proto->nodeListChecksum = proto->CalcNodeListChecksum();
        // Moves the box by the root node's offset before the collision box is derived from it.
        proto->bbox3D.Translate(-proto->rootNodeTrans);
        zTAlignedBox3D coll = proto->bbox3D;
        // The sides are scaled towards the origin and not towards the middle of the box. A box
        // with x from -40 to 40 and y from -90 to 90 gives a collision box with x from -20 to 20
        // and y from -63 to 72.
        coll.mins.x *= 0.5f, coll.mins.z *= 0.5f, coll.maxs.x *= 0.5f, coll.maxs.z *= 0.5f;
        coll.mins.y *= 0.7f, coll.maxs.y *= 0.8f;
        proto->bbox3DCollDet = coll;
    }
    if (outAni) *outAni = ani;
    return true;
}

// ---- the prototype's entries -----------------------------------------------------------------

bool zCModelPrototype::Load3DSMAXAscText(const zSTRING& text, const zSTRING& path, zCModelAni** outAni,
                                         const zSTRING& aniName, int firstFrame, int lastFrame, int loadFlags,
                                         float maxFps) {
    zCModelASCReader reader(this, text, path);
    return reader.Load(aniName, firstFrame, lastFrame, loadFlags, maxFps, outAni);
}

bool zCModelPrototype::Load3DSMAXAsc(zCModelAni** outAni, const zSTRING& fileName, const zSTRING& aniName,
                                     int firstFrame, int lastFrame, int loadFlags, float maxFps) {
    // Cleared at once, so the caller also finds null after an early refusal.
    if (outAni) *outAni = nullptr;
    zSTRING upper = fileName;
    upper.MakeUpperCase();
    const size_t slash = upper.find_last_of("\\/");
    const zSTRING namePart = slash == std::string::npos ? upper : zSTRING(upper.substr(slash + 1));
    if (namePart.empty() || !IsSafeName(namePart)) {
        zERR_FAULT(zSTRING("D: MDL: zModel(zCModelProto::Load3DSMAXAsc): refused name: ") + fileName);
        return false;
    }
    // Sources are only read below the animation directory: a safe relative
    // name is tried there first, else the file name is searched for.
    std::unique_ptr<zFILE> file;
    if (IsSafeName(upper)) {
        file.reset(zNewFileObject(DirText(DIR_ANIMS) + upper));
        if (file && !file->IsPresent()) file.reset();
    }
    if (!file) {
        // The search uses the bare file name, so any folder given by the caller is ignored and a
        // file of that name in another folder below the animation directory is accepted.
        file.reset(zNewFileObject(namePart));
        if (!file || !zoptions || file->SearchFile(namePart, DirText(DIR_ANIMS), true) != 0) {
            zERR_FAULT(zSTRING("D: MDL: zModel(zCModelProto::Load3DSMAXAsc): ASC not found: ") + namePart);
            return false;
        }
    }
    if (file->Open(false) != 0) {
        zERR_FAULT(zSTRING("C: could not open file ") + fileName);
        return false;
    }
    zSTRING text;
    const bool read = file->ReadWholeFile(text) == 0;
    const zSTRING path = file->GetCompletePath();
    // The path is fetched and the file closed before the read result is tested, so both outcomes
    // leave it closed.
    file->Close();
    if (!read) {
        zERR_FAULT(zSTRING("C: could not open file ") + fileName);
        return false;
    }
    // The directory part below the data directory decides "NOLOD".
    zSTRING below = path;
    below.MakeUpperCase();
    zSTRING dir = DirText(DIR_ANIMS);
    dir.MakeUpperCase();
    // Cuts off everything up to the animation directory, so folder names above it have no
    // influence. If the directory is not found in the path, the full path is passed on.
    const size_t at = dir.empty() ? std::string::npos : below.find(dir);
    if (at != std::string::npos) below = below.substr(at + dir.size());
    return Load3DSMAXAscText(text, below, outAni, aniName, firstFrame, lastFrame, loadFlags, maxFps);
}

// Poses the nodes for every frame and merges the boxes of all soft skins and node visuals. The
// nodes' trafo values serve as working space, so they are saved first and put back at the end.
void zCModelPrototype::CalcAniBBox(zCModelAni* ani) {
    if (!ani) return;
    std::vector<zMATRIX4> saved;
    saved.reserve(nodeList.size());
    for (zTModelProtoNode* node : nodeList) saved.push_back(node->trafo);
    zTAlignedBox3D box(zVECTOR3(kBig, kBig, kBig), zVECTOR3(-kBig, -kBig, -kBig));
    bool hasMesh = false;
    const auto merge = [&](const zTAlignedBox3D& b) {
        box.mins =
            zVECTOR3(std::min(box.mins.x, b.mins.x), std::min(box.mins.y, b.mins.y), std::min(box.mins.z, b.mins.z));
        box.maxs =
            zVECTOR3(std::max(box.maxs.x, b.maxs.x), std::max(box.maxs.y, b.maxs.y), std::max(box.maxs.z, b.maxs.z));
        hasMesh = true;
    };
    const int numNodes = ani->numNodes;
    for (int f = 0; f < ani->numFrames && ani->samples; ++f) {
        for (int i = 0; i < numNodes; ++i) {
            zTModelProtoNode* node = ani->nodeList ? ani->nodeList[i] : nullptr;
            if (!node) continue;
            // The rotation fills only the upper 3x3: the rest starts as identity.
            zMATRIX4 m = zMATRIX4::Identity;
            ani->GetSampleRotation(f, i).ToMatrix(m);
            m.SetPosition(ani->GetSamplePosition(f, i));
            node->trafo = m;
        }
        for (size_t k = 0; k < nodeList.size(); ++k) {
            zTModelProtoNode* node = nodeList[k];
            // Leaves out the movement of the root, so a walking animation does not stretch the box
            // along its path.
            if (k == 0) node->trafo.SetPosition(zVECTOR3(0, 0, 0));
            // Needs the parent's matrix of the same frame, which holds because parents come before
            // their children in nodeList.
            node->trafoObjToWorld = node->parentNode ? node->parentNode->trafoObjToWorld * node->trafo : node->trafo;
        }
        for (zCVisual* visual : meshSoftSkinList) {
            auto* skin = dynamic_cast<zCMeshSoftSkin*>(visual);
            if (!skin) continue;
            for (size_t k = 0; k < skin->nodeBoxes.size() && k < skin->nodeIndices.size(); ++k) {
                const zTOrientedBox3D* ob = skin->nodeBoxes[k];
                const int index = skin->nodeIndices[k];
                // Boxes with almost no extent are passed over, as are nodes outside the list.
                if (!ob || ob->extent[0] < 0.01f || index < 0 || static_cast<size_t>(index) >= nodeList.size())
                    continue;
                // BuildSoftSkin stored these boxes in node space, so the node's current matrix
                // brings them into the pose of this frame.
                merge(ob->GetAlignedBox().Transformed(nodeList[static_cast<size_t>(index)]->trafoObjToWorld));
            }
        }
        for (zTModelProtoNode* node : nodeList)
            if (node->visual) merge(node->visual->GetBounds().Transformed(node->trafoObjToWorld));
    }
    for (size_t k = 0; k < nodeList.size(); ++k) nodeList[k]->trafo = saved[k];
    // Without any mesh the inverted box would remain, so the model's own box is used instead. The
    // message depends on whether the animation had frames at all.
    if (!hasMesh) {
        zERR_FAULT(ani->numFrames > 0
                       ? "D: MDL: in order to calculate ani-bbox, model should have a mesh at this stage, but has not.."
                       : "D: MDL: ani has zero frames of animation, should be at least 1!");
        box = bbox3D;
    }
    ani->aniBox = box;
}

// ---- the loaders the script and the mesh library code call -----------------------------------

bool zModelLoadAscMeshes(zCModelPrototype* proto, const zSTRING& ascName, int loadFlags) {
    if (!proto) return false;
    return proto->Load3DSMAXAsc(nullptr, ascName, zSTRING(), 0, 0, loadFlags & ~zASC_LOAD_ANI, -1.0f);
}

// Rebuilds tree and meshes from the source and writes them out. Meshes are read even with
// dontUseMesh, because the model's boxes are computed from them; the flag only leaves out the mesh
// library file.
bool zModelLoadAscTree(zCModelPrototype* proto, bool dontUseMesh) {
    if (!proto) return false;
    proto->ReleaseMeshes();
    if (!proto->Load3DSMAXAsc(nullptr, proto->meshAndTreeSource, zSTRING(), 0, 0, zASC_LOAD_MESH | zASC_LOAD_TREE,
                              -1.0f)) {
        zERR_FAULT(zSTRING("D: MDL: node tree not built, its source could not be read: ") + proto->meshAndTreeSource);
        return false;
    }
    proto->SaveMDH();
    if (dontUseMesh) return true;
    // The library exists only to write the file and is released right after.
    auto* lib = new zCModelMeshLib;
    lib->BuildFromPrototype(proto);
    lib->SetObjectName(proto->modelProtoName);
    lib->SaveMDM(proto);
    lib->Release();
    return true;
}

zCModelAni* zModelLoadAscAni(zCModelPrototype* proto, const zSTRING& ascPath, const zSTRING& aniName, int firstFrame,
                             int lastFrame, float maxFps) {
    if (!proto) return nullptr;
    // The caller adds the animation itself: it is built on the side and
    // taken out of the prototype again.
    zCModelAni* ani = nullptr;
    // The temporary name keeps the animation apart from one that the prototype may already hold
    // under the real name.
    const zSTRING tempName = zSTRING("#ASC#") + aniName;
    // A load can succeed without producing an animation, for example when the range has no frames,
    // so the pointer is tested as well.
    if (!proto->Load3DSMAXAsc(&ani, ascPath, tempName, firstFrame, lastFrame, zASC_LOAD_ANI, maxFps) || !ani)
        return nullptr;
    auto& list = proto->protoAnis;
    // Taken out of the list without a release, so the reference the list held passes to the
    // caller.
    list.erase(std::remove(list.begin(), list.end(), ani), list.end());
    ani->aniName = aniName;
    return ani;
}
