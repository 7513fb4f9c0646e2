// Storage of a mesh's records: block storage after a read,
// the hand-over of the blocks to the record pools, shared and own features,
// and reordering.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/zSpatialPools.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

void zCMesh::DropSharedFeaturePointers(zCPolygon* poly) const {
    if (poly->clipFeatList == poly->featList)
        poly->clipFeatList = nullptr, poly->clipVertList = nullptr, poly->numClipVert = 0;
    delete[] poly->featList;
    poly->featList = nullptr;
}

namespace {

// Every polygon holds one reference to its material: they are counted while
// the polygons go and dropped in one step per material once they are gone.
class MaterialReleases {
public:
    void Count(zCMaterial* material) {
        if (!material) return;
        if (material != last) {
            const auto [it, fresh] = slots.emplace(material, uses.size());
            if (fresh) uses.emplace_back(material, 0);
            last = material;
            lastSlot = it->second;
        }
        ++uses[lastSlot].second;
    }
    void Drop() {
        for (const auto& [material, count] : uses) material->ReleaseReferences(count);
        uses.clear();
        slots.clear();
        last = nullptr;
    }

private:
    std::vector<std::pair<zCMaterial*, int>> uses;
    std::unordered_map<const zCMaterial*, size_t> slots;
    const zCMaterial* last = nullptr;
    size_t lastSlot = 0;
};

}  // namespace

void zCMesh::FreeRecords() {
    const bool shared = featArray != nullptr;
    const bool cornersInBlock = cornerVerts != nullptr;
    MaterialReleases materials;
    const size_t numPolys = polyList.size();
    for (size_t p = 0; p < numPolys; ++p) {
        zCPolygon* const poly = polyList[p];
        // The walk reads two fields a record apart in memory that is mostly
        // cold: ask for the lines a few polygons ahead.
        if (p + 8 < numPolys) {
            const zCPolygon* ahead = polyList[p + 8];
            __builtin_prefetch(&ahead->lightmap, 0, 0);
            __builtin_prefetch(&ahead->material, 0, 0);
        }
        materials.Count(poly->material);
        // A polygon of the block whose corners sit in the blocks and that
        // holds no lightmap holds nothing but its material: the block goes
        // as a whole.
        if (polyArray && cornersInBlock && !poly->lightmap) continue;
        poly->material = nullptr;
        if (cornersInBlock) {
            // The corner pointers live in the mesh's corner blocks.
            poly->clipVertList = nullptr;
            poly->clipFeatList = nullptr;
            poly->numClipVert = 0;
            poly->vertList = nullptr;
            poly->featList = nullptr;
            poly->numVert = 0;
        } else if (shared) {
            DropSharedFeaturePointers(poly);
        }
        if (polyArray) poly->~zCPolygon();
        else delete poly;
    }
    materials.Drop();
    if (polyArray) {
        zFreePoolBlock(polyArray);
        polyArray = nullptr;
        numPolyArray = 0;
    }
    if (vertArray) {
        zFreeVertexBlock(vertArray, numVertArray);
        vertArray = nullptr;
        numVertArray = 0;
    } else {
        for (zCPolyVertex* v : vertList) {
            v->ReleaseTransform();
            delete v;
        }
    }
    delete[] cornerVerts;
    delete[] cornerFeats;
    ::operator delete[](cornerOwnFeats);  // raw memory of trivially destructible features
    cornerVerts = nullptr;
    cornerFeats = nullptr;
    cornerOwnFeats = nullptr;
    delete[] featArray;
    featArray = nullptr;
    numFeat = 0;
    polyList.clear();
    vertList.clear();
}

void zCMesh::ReleaseBlockStorage() {
    if (!HasBlockStorage()) return;
    // Each polygon gets arrays of its own: the corner pointers, and its own
    // feature records unless the features are shared.
    if (cornerVerts) {
        const bool shared = featArray != nullptr;
        for (zCPolygon* poly : polyList) {
            const int n = poly->numVert;
            const bool clipOwn = poly->clipVertList == poly->vertList;
            auto* verts = new zCPolyVertex*[static_cast<size_t>(n)];
            std::copy(poly->vertList, poly->vertList + n, verts);
            zCPolyFeature** feats = nullptr;
            if (shared) {
                feats = new zCPolyFeature*[static_cast<size_t>(n)];
                std::copy(poly->featList, poly->featList + n, feats);
            } else if (n > 0) {
                feats = new zCPolyFeature*[static_cast<size_t>(n)];
                auto* own = new zCPolyFeature[static_cast<size_t>(n)];
                for (int k = 0; k < n; ++k) {
                    own[k] = *poly->featList[k];
                    feats[k] = own + k;
                }
            }
            poly->vertList = verts;
            poly->featList = feats;
            if (clipOwn) {
                // The clip lists point at the polygon's own lists until it is drawn.
                poly->clipVertList = poly->vertList;
                poly->clipFeatList = poly->featList;
                poly->numClipVert = poly->numVert;
            }
        }
    }
    if (polyArray) zAdoptPoolBlock(zPolygonPool(), polyArray, numPolyArray);
    if (vertArray) zAdoptPoolBlock(zPolyVertexPool(), vertArray, numVertArray);
    polyArray = nullptr;
    vertArray = nullptr;
    numPolyArray = numVertArray = 0;
    delete[] cornerVerts;
    delete[] cornerFeats;
    ::operator delete[](cornerOwnFeats);  // raw memory of trivially destructible features
    cornerVerts = nullptr;
    cornerFeats = nullptr;
    cornerOwnFeats = nullptr;
}

void zCMesh::ShareFeatures() {
    if (featArray) return;
    ReleaseBlockStorage();
    ShareFeaturesNow();
}

void zCMesh::ShareFeaturesNow() {
    std::vector<std::vector<uint32_t>> cornerIndex;
    const std::vector<zCPolyFeature> table = ShareFeatureTable(cornerIndex);
    auto* block = new zCPolyFeature[std::max<size_t>(table.size(), 1)];
    std::copy(table.begin(), table.end(), block);
    const bool ownBefore = featArray == nullptr;
    for (size_t p = 0; p < polyList.size(); ++p) {
        zCPolygon* poly = polyList[p];
        const int n = poly->GetNumVertices();
        zCPolyFeature* own = ownBefore && n > 0 ? poly->featList[0] : nullptr;
        for (int k = 0; k < n; ++k) poly->featList[k] = block + cornerIndex[p][static_cast<size_t>(k)];
        delete[] own;
        if (poly->clipFeatList && poly->clipVertList == poly->vertList) poly->UseUnclippedVerts();
    }
    delete[] featArray;
    featArray = block;
    numFeat = static_cast<int32_t>(table.size());
}

void zCMesh::UnshareFeatures() {
    ReleaseBlockStorage();
    if (!featArray) return;
    for (zCPolygon* poly : polyList) {
        const int n = poly->GetNumVertices();
        if (n == 0) {
            DropSharedFeaturePointers(poly);
            continue;
        }
        auto* own = new zCPolyFeature[static_cast<size_t>(n)];
        for (int k = 0; k < n; ++k) {
            own[k] = *poly->featList[k];
            poly->featList[k] = own + k;
        }
    }
    delete[] featArray;
    featArray = nullptr;
    numFeat = 0;
}

// Reordering the lists moves no record: block storage stays as it is.
void zCMesh::SortByPolyOrder(zCPolygon* const* order, int count) {
    std::unordered_map<const zCPolygon*, int> key;
    key.reserve(1031);
    for (int i = 0; i < count; ++i) key.emplace(order[i], i);
    auto keyOf = [&](const zCPolygon* poly) {
        auto it = key.find(poly);
        return it == key.end() ? INT_MAX : it->second;
    };
    std::stable_sort(polyList.begin(), polyList.end(),
                     [&](const zCPolygon* a, const zCPolygon* b) { return keyOf(a) < keyOf(b); });
    // Vertices and shared features: the lowest key of the polygons using them.
    std::unordered_map<const zCPolyVertex*, int> vertKey;
    std::vector<int> featKey(static_cast<size_t>(numFeat), INT_MAX);
    for (const zCPolygon* poly : polyList) {
        const int k = keyOf(poly);
        for (int c = 0; c < poly->GetNumVertices(); ++c) {
            auto [it, fresh] = vertKey.emplace(poly->GetPolyVertex(c), k);
            if (!fresh) it->second = std::min(it->second, k);
            if (featArray) {
                const size_t f = static_cast<size_t>(poly->GetFeature(c) - featArray);
                featKey[f] = std::min(featKey[f], k);
            }
        }
    }
    auto vkey = [&](const zCPolyVertex* v) {
        auto it = vertKey.find(v);
        return it == vertKey.end() ? INT_MAX : it->second;
    };
    std::stable_sort(vertList.begin(), vertList.end(),
                     [&](const zCPolyVertex* a, const zCPolyVertex* b) { return vkey(a) < vkey(b); });
    if (featArray && numFeat > 1) {
        std::vector<int> perm(static_cast<size_t>(numFeat));
        for (int i = 0; i < numFeat; ++i) perm[static_cast<size_t>(i)] = i;
        std::stable_sort(perm.begin(), perm.end(), [&](int a, int b) {
            return featKey[static_cast<size_t>(a)] < featKey[static_cast<size_t>(b)];
        });
        std::vector<int> newIndex(static_cast<size_t>(numFeat));
        auto* block = new zCPolyFeature[static_cast<size_t>(numFeat)];
        for (int i = 0; i < numFeat; ++i) {
            block[i] = featArray[perm[static_cast<size_t>(i)]];
            newIndex[static_cast<size_t>(perm[static_cast<size_t>(i)])] = i;
        }
        for (zCPolygon* poly : polyList)
            for (int c = 0; c < poly->GetNumVertices(); ++c)
                poly->featList[c] = block + newIndex[static_cast<size_t>(poly->featList[c] - featArray)];
        delete[] featArray;
        featArray = block;
    }
}

void zCMesh::SortByMaterial() {
    // Materials in the order of their first polygon: the same file gives the
    // same order on every run (an order by address would differ between
    // runs and make every mesh or level written from it differ).
    std::unordered_map<const zCMaterial*, size_t> rank;
    for (const zCPolygon* poly : polyList) rank.emplace(poly->GetMaterial(), rank.size());
    std::stable_sort(polyList.begin(), polyList.end(), [&rank](const zCPolygon* a, const zCPolygon* b) {
        return rank.at(a->GetMaterial()) < rank.at(b->GetMaterial());
    });
}
