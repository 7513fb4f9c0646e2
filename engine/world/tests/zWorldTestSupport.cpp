/*
 * Implements visual classes that stand for file formats, a visual posing as a mesh, and the owner
 * of test polygons. ExtensionAt returns null past a class's last extension, and CreateFromFile
 * returns either a visual named after the file or null. Load records and the set of available
 * names are static, so they carry over from test to test unless a test resets them.
 */
#include "engine/world/tests/zWorldTestSupport.h"

#include "engine/mesh/zMesh.h"

namespace wtest {

zCLASS_DEFINITION(zTestVisDecal, zCVisual, 0, 0)
zCLASS_DEFINITION(zTestVisFail, zCVisual, 0, 0)
zCLASS_DEFINITION(zTestVisMesh, zCVisual, 0, 0)
zCLASS_DEFINITION(zTestVisNone, zCVisual, 0, 0)

int zTestVisFail::loads = 0;
std::set<std::string> zTestVisMesh::available;
std::vector<std::string> zTestVisMesh::loaded;
std::vector<bool> zTestVisMesh::compiledMeshesAtLoad;

namespace {

template <class T>
T* MakeNamed(const zSTRING& name) {
    auto* visual = new T();
    visual->visualName = name;
    return visual;
}

}  // namespace

const zSTRING* zTestVisDecal::ExtensionAt(int index) const {
    static const zSTRING extensions[] = {".TGA"};
    return index == 0 ? &extensions[0] : nullptr;
}

zCVisual* zTestVisDecal::CreateFromFile(const zSTRING& fileName) { return MakeNamed<zTestVisDecal>(fileName); }

const zSTRING* zTestVisFail::ExtensionAt(int index) const {
    static const zSTRING extensions[] = {".FAIL"};
    return index == 0 ? &extensions[0] : nullptr;
}

zCVisual* zTestVisFail::CreateFromFile(const zSTRING&) {
    ++loads;
    return nullptr;
}

const zSTRING* zTestVisMesh::ExtensionAt(int index) const {
    static const zSTRING extensions[] = {".3DS", ".TVM"};
    return index >= 0 && index < 2 ? &extensions[index] : nullptr;
}

// Both records are written before the availability check, so failed loads count too and the two
// vectors stay aligned by index. The log keeps the caller's spelling, but the lookup does not:
// "box.3ds" is logged as given and searched as "BOX.3DS".
zCVisual* zTestVisMesh::CreateFromFile(const zSTRING& fileName) {
    loaded.push_back(fileName.ToChar());
    compiledMeshesAtLoad.push_back(zCMesh::s_autoConvertMeshes);
    if (!available.count(fileName.Upper().ToChar())) return nullptr;
    return MakeNamed<zTestVisMesh>(fileName);
}

// Claims the descriptor of the engine's static mesh class, registering that
// name for the test binary when the mesh classes are not linked in.
class MeshLikeVisual : public TestVisualBase {
public:
    zCClassDef* GetClassDescriptor() const override {
        // Runs once per process. An existing descriptor is reused, so the name is not registered
        // twice.
        static zCClassDef* meshClass = [] {
            zCClassDef* found = zCClassDef::FindClass("zCMesh");
            return found ? found : new zCClassDef("zCMesh", "zCVisual", nullptr, sizeof(MeshLikeVisual), 0, 0, "");
        }();
        return meshClass;
    }
};

zCVisual* NewMeshLikeVisual(const zTAlignedBox3D& bounds) {
    auto* visual = new MeshLikeVisual();
    visual->GetClassDescriptor();  // registers the class name before anyone looks it up
    visual->bounds = bounds;
    visual->visualName = "MESHLIKE.3DS";
    return visual;
}

// Height comes from y alone; center.y is ignored. With h = 1 around the origin the (x, z) corners
// run (-1,-1), (-1,1), (1,1), (1,-1). Swapping the second and fourth reverses that winding, which
// turns the face down.
zCPolygon* Ground::AddSquare(float y, float h, bool facingUp, zCMaterial* material, const zVECTOR3& center) {
    std::vector<zVECTOR3> corners = {
        zVECTOR3(center.x - h, y, center.z - h), zVECTOR3(center.x - h, y, center.z + h),
        zVECTOR3(center.x + h, y, center.z + h), zVECTOR3(center.x + h, y, center.z - h)};
    if (!facingUp) std::swap(corners[1], corners[3]);
    auto poly = std::make_unique<zCPolygon>();
    poly->SetVertices(corners);
    poly->SetMaterial(material);
    polys.push_back(std::move(poly));
    // The polygon lives on the heap, so this pointer survives later growth of the vector.
    return polys.back().get();
}

std::vector<zCPolygon*> Ground::Polys() const {
    std::vector<zCPolygon*> result;
    for (const auto& poly : polys) result.push_back(poly.get());
    return result;
}

}  // namespace wtest
