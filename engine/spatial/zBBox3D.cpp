/*
 * Does the arithmetic of the bounding volumes: growing, clipping, transforming and testing
 * axis-aligned boxes, screen rectangles and spheres, and testing, copying and storing trees of
 * oriented boxes. A tree test starts at TestTransformed, which puts its matrix into the global
 * zOBB_TEST_MATRIX; TestTree then descends both trees and calls Overlaps, which reads that matrix
 * for each pair of nodes. Saving walks a tree depth first into 62-byte records, and loading
 * repeats the walk through a small reader over memory or a file. The byte forms are little-endian
 * whatever the host's byte order.
 */
#include "engine/spatial/zBBox3D.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/spatial/zPolygon.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

// Keeps its value after TestTransformed returns, so a direct call of Overlaps or TestTree works
// with the matrix of the latest test, or with the identity before the first one.
zMATRIX4 zOBB_TEST_MATRIX = zMATRIX4::Identity;

// ---- axis-aligned box --------------------------------------------------------------

void zTAlignedBox3D::SetMaximal() {
    // The literal lies just below FLT_MAX. The corners sum to zero, so Center is the origin, but
    // GetExtent overflows to infinity.
    mins = zVECTOR3(-3.40282e38f, -3.40282e38f, -3.40282e38f);
    maxs = zVECTOR3(3.40282e38f, 3.40282e38f, 3.40282e38f);
}

float zTAlignedBox3D::GetVolume() const {
    const zVECTOR3 e = GetExtent();
    // Meaningful for an ordered box only: with two inverted axes the signs cancel, so extents of
    // -1, -1 and 2 give +2.
    return e.x * e.y * e.z;
}

// Merging with Empty() changes nothing, because its minimum of FLT_MAX and maximum of -FLT_MAX
// lose every comparison with finite values.
void zTAlignedBox3D::Merge(const zTAlignedBox3D& other) {
    for (int i = 0; i < 3; ++i) {
        mins[i] = std::min(mins[i], other.mins[i]);
        maxs[i] = std::max(maxs[i], other.maxs[i]);
    }
}

// Start from Empty() to bound a set of points; a default box is the point (0, 0, 0) and would keep
// the origin inside. A NaN component fails both comparisons and leaves its axis unchanged.
void zTAlignedBox3D::AddPoint(const zVECTOR3& point) {
    for (int i = 0; i < 3; ++i) {
        mins[i] = std::min(mins[i], point[i]);
        maxs[i] = std::max(maxs[i], point[i]);
    }
}

// Clipping 0..2 to 5..6 leaves the axis with minimum 5 and maximum 2, so a caller that needs a
// real overlap must test the order of the corners afterwards.
void zTAlignedBox3D::ClipToBox(const zTAlignedBox3D& other) {
    for (int i = 0; i < 3; ++i) {
        mins[i] = std::max(mins[i], other.mins[i]);
        maxs[i] = std::min(maxs[i], other.maxs[i]);
    }
}

void zTAlignedBox3D::Transform(const zMATRIX4& matrix, zTAlignedBox3D& out) const {
    // Per output axis the extremes come from choosing, per input axis, the
    // corner that makes the product smallest or largest.
    zTAlignedBox3D result;
    for (int row = 0; row < 3; ++row) {
        // Both bounds start at the translation and then gather one product per input axis. With
        // translation 10, factor -2 and input 1..3 the products are -2 and -6, so the output runs
        // from 4 to 8.
        float lo = matrix.m[row][3];
        float hi = matrix.m[row][3];
        for (int col = 0; col < 3; ++col) {
            const float a = matrix.m[row][col] * mins[col];
            const float b = matrix.m[row][col] * maxs[col];
            lo += std::min(a, b);
            hi += std::max(a, b);
        }
        result.mins[row] = lo;
        result.maxs[row] = hi;
    }
    // Written only after all rows are done, so out may be this very box.
    out = result;
}

void zTAlignedBox3D::ScaleAroundCenter(float factor) { ScaleAxes(zVECTOR3(factor, factor, factor)); }

void zTAlignedBox3D::ScaleAxes(const zVECTOR3& scale) {
    // The centre must be taken before the loop overwrites the corners. An axis 2..6 scaled by 0.5
    // has centre 4 and half size 1, and becomes 3..5; a negative scale inverts the axis.
    const zVECTOR3 c = Center();
    for (int i = 0; i < 3; ++i) {
        const float half = (maxs[i] - mins[i]) * 0.5f * scale[i];
        mins[i] = c[i] - half;
        maxs[i] = c[i] + half;
    }
}

float zTAlignedBox3D::GetMinHalfExtent() const {
    float smallest = 3.4028235e38f;
    for (int i = 0; i < 3; ++i) smallest = std::min(smallest, maxs[i] - mins[i]);
    return smallest * 0.5f;
}

// The largest sphere about the centre that stays inside the box: a box of 2 by 4 by 6 gives radius
// 1, touching the two nearest faces.
zTBoundingSphere3D zTAlignedBox3D::InnerSphere() const {
    zTBoundingSphere3D sphere;
    sphere.center = Center();
    sphere.radius = GetMinHalfExtent();
    return sphere;
}

void zTAlignedBox3D::GetCorners(zVECTOR3 out[8]) const {
    const zVECTOR3& a = mins;
    const zVECTOR3& b = maxs;
    // The order is not a bit pattern: entries 0 and 1 are opposite corners, so edges and faces
    // cannot be derived from the index bits.
    out[0] = zVECTOR3(a.x, a.y, a.z);
    out[1] = zVECTOR3(b.x, b.y, b.z);
    out[2] = zVECTOR3(a.x, a.y, b.z);
    out[3] = zVECTOR3(a.x, b.y, a.z);
    out[4] = zVECTOR3(a.x, b.y, b.z);
    out[5] = zVECTOR3(b.x, a.y, a.z);
    out[6] = zVECTOR3(b.x, a.y, b.z);
    out[7] = zVECTOR3(b.x, b.y, a.z);
}

// Adds the squared overshoot of each axis on its own. For the box 0..1 and the point (3, 0.5, -2)
// this is 4 + 0 + 4 = 8.
float zTAlignedBox3D::SquaredDistance(const zVECTOR3& point) const {
    float d2 = 0;
    for (int a = 0; a < 3; ++a) {
        const float below = mins[a] - point[a], above = point[a] - maxs[a];
        if (below > 0) d2 += below * below;
        else if (above > 0) d2 += above * above;
    }
    return d2;
}

// Points on a face count as inside.
bool zTAlignedBox3D::IsTrivIn(const zVECTOR3& point) const {
    for (int i = 0; i < 3; ++i)
        if (point[i] < mins[i] || point[i] > maxs[i]) return false;
    return true;
}

bool zTAlignedBox3D::IntersectRay(const zVECTOR3& origin, const zVECTOR3& ray, zVECTOR3& hit) const {
    // Parameters are measured in lengths of ray: 0 is the origin and 1 the segment's end. The
    // interval tNear..tFar shrinks axis by axis to the part that lies within all slabs.
    float tNear = -FLT_MAX;
    float tFar = FLT_MAX;
    for (int i = 0; i < 3; ++i) {
        // A nearly parallel axis would divide by almost zero, so only the origin's place in the
        // slab counts. If all three axes are this short, tFar stays FLT_MAX and the test ends in a
        // miss.
        if (std::fabs(ray[i]) < 0.0001f) {
            if (origin[i] < mins[i] || origin[i] > maxs[i]) return false;
            continue;
        }
        float t1 = (mins[i] - origin[i]) / ray[i];
        float t2 = (maxs[i] - origin[i]) / ray[i];
        // A negative direction meets the maximum face first; the swap keeps t1 as the entry.
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > tNear) tNear = t1;
        if (t2 < tFar) tFar = t2;
        // An empty interval misses the box, and a negative exit means that the box lies wholly
        // behind the origin.
        if (tNear > tFar || tFar < 0.0f) return false;
    }
    const float t = tNear >= 0.0f ? tNear : tFar;
    if (!(t <= 1.0f)) return false;
    hit = origin + ray * t;
    return true;
}

bool zTAlignedBox3D::IntersectMovingBox(const zVECTOR3& motion, const zTAlignedBox3D& other, float& fraction) const {
    // A miss leaves 2, a value outside the valid range 0 to 1.
    fraction = 2.0f;
    float tEnter = -1.0f;
    float tExit = 2.0f;
    for (int axis = 2; axis >= 0; --axis) {
        float enter, exit;
        // Without motion on this axis the division has no meaning: either the boxes are apart for
        // good, or they meet for the whole move, which -1..2 expresses by enclosing 0..1.
        if (motion[axis] == 0.0f) {
            if (maxs[axis] < other.mins[axis] || mins[axis] > other.maxs[axis]) return false;
            enter = -1.0f;
            exit = 2.0f;
        } else {
            // Times at which the facing and the far sides meet. A box 0..1 moving by 4 towards
            // 3..4 gets 0.5 and 1, so the contact fraction is 0.5.
            const float tA = (other.mins[axis] - maxs[axis]) / motion[axis];
            const float tB = (other.maxs[axis] - mins[axis]) / motion[axis];
            enter = std::min(tA, tB);
            exit = std::max(tA, tB);
        }
        tEnter = std::max(tEnter, enter);
        tExit = std::min(tExit, exit);
    }
    // Equal entry and exit times mean that the moving boxes only graze each other for an instant,
    // which is not a contact.
    if (tEnter >= tExit || tExit < 0.0f || tEnter > 1.0f) return false;
    fraction = tEnter < 0.0f ? 0.0f : tEnter;
    return true;
}

namespace {
// high is the corner farthest along the normal and low the one least far. If even high is behind,
// the whole box is; a corner exactly on the plane counts as in front.
int ClassifyCorners(const zTPlane3D& plane, const zVECTOR3& high, const zVECTOR3& low) {
    if (plane.normal * high < plane.distance) return 1;
    if (plane.normal * low < plane.distance) return 3;
    return 0;
}
}  // namespace

// Two corners decide for all eight. For normal (0, 1, 0), distance 5 and a box with y 4..6, high
// gives 6 and low gives 4, so the result is 3.
int zTAlignedBox3D::ClassifyToPlane(const zTPlane3D& plane) const {
    zVECTOR3 high, low;
    for (int i = 0; i < 3; ++i) {
        const bool positive = plane.normal[i] >= 0.0f;
        high[i] = positive ? maxs[i] : mins[i];
        low[i] = positive ? mins[i] : maxs[i];
    }
    return ClassifyCorners(plane, high, low);
}

int zTAlignedBox3D::ClassifyToPlaneBySignIndex(const zTPlane3D& plane, int signIndex) const {
    if (signIndex < 0 || signIndex > 7) return 0;
    zVECTOR3 high, low;
    for (int i = 0; i < 3; ++i) {
        // The index must belong to this plane's normal, or the wrong corners are compared. The
        // normal (1, -1, 0) has the index 5, as a zero component counts as positive.
        const bool positive = (signIndex >> i) & 1;
        high[i] = positive ? maxs[i] : mins[i];
        low[i] = positive ? mins[i] : maxs[i];
    }
    return ClassifyCorners(plane, high, low);
}

void zTAlignedBox3D::WriteTo(std::vector<uint8_t>& out) const {
    for (float f : {mins.x, mins.y, mins.z, maxs.x, maxs.y, maxs.z}) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Shifting the bit pattern, lowest byte first, makes the output independent of the host's
        // byte order.
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(bits >> (8 * k)));
    }
}

bool zTAlignedBox3D::ReadFrom(const uint8_t* data, size_t size, size_t& position) {
    // The comparison with size comes first, since size - position would wrap around for a position
    // past the end. position moves only on success.
    if (!data || position > size || size - position < 24) return false;
    float v[6];
    for (int i = 0; i < 6; ++i) {
        const uint8_t* p = data + position + 4 * static_cast<size_t>(i);
        const uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        std::memcpy(&v[i], &bits, 4);
    }
    position += 24;
    mins = zVECTOR3(v[0], v[1], v[2]);
    maxs = zVECTOR3(v[3], v[4], v[5]);
    return true;
}

// no caller here: defined by the box's interface for writers that stream to a file; the engine's formats use the buffer form
bool zTAlignedBox3D::WriteTo(zFILE& file) const {
    std::vector<uint8_t> bytes;
    WriteTo(bytes);
    return file.Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// no caller here: defined by the box's interface for readers of a file; the engine's formats use the buffer form
bool zTAlignedBox3D::ReadFrom(zFILE& file) {
    uint8_t bytes[24];
    if (file.Read(bytes, 24) != 24) return false;
    size_t position = 0;
    return ReadFrom(bytes, sizeof bytes, position);
}

// Uses the full FLT_MAX, so that the first AddPoint with a finite point sets both corners to that
// point.
zTAlignedBox3D zTAlignedBox3D::Empty() {
    return zTAlignedBox3D(zVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX), zVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

bool operator==(const zTAlignedBox3D& a, const zTAlignedBox3D& b) { return a.mins == b.mins && a.maxs == b.maxs; }

// ---- screen rectangle --------------------------------------------------------------

int zTAlignedBox2D::Classify(const zTAlignedBox2D& other) const {
    // Strict comparisons: rectangles that share just an edge are not disjoint and go on to the
    // containment test.
    if (mins.x > other.maxs.x || maxs.x < other.mins.x || mins.y > other.maxs.y || maxs.y < other.mins.y) return 1;
    // Equal edges count as inside, so identical rectangles give 0; this rectangle lying within a
    // larger other gives 2.
    if (other.maxs.x <= maxs.x && other.maxs.y <= maxs.y && mins.x <= other.mins.x && mins.y <= other.mins.y) return 0;
    return 2;
}

void zTAlignedBox2D::ClipToBox(const zTAlignedBox2D& other) {
    mins.x = std::max(mins.x, other.mins.x);
    mins.y = std::max(mins.y, other.mins.y);
    maxs.x = std::min(maxs.x, other.maxs.x);
    maxs.y = std::min(maxs.y, other.maxs.y);
}

void zTAlignedBox2D::GetDebugLines(int lines[4][4]) const {
    const int x0 = static_cast<int>(mins.x), y0 = static_cast<int>(mins.y);
    const int x1 = static_cast<int>(maxs.x), y1 = static_cast<int>(maxs.y);
    // The edges form a closed loop, each starting where the one before ends. The coordinates were
    // cut towards zero by the conversion to int.
    const int edges[4][4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
    std::memcpy(lines, edges, sizeof(edges));
}

// ---- sphere ------------------------------------------------------------------------

bool zTBoundingSphere3D::IntersectSegment(const zVECTOR3& start, const zVECTOR3& ray) const {
    zVECTOR3 d = center - start;
    // s is the projection of the centre onto the ray, times the ray's squared length. If it is not
    // positive, the start is the nearest point and d stays as it is.
    const float s = d * ray;
    if (s > 0.0f) {
        const float rr = ray * ray;
        if (rr == 0.0f) return false;
        // Moves d to the nearest point within the segment, or to its end. With ray (10, 0, 0),
        // start at the origin and centre (4, 3, 0), s / rr is 0.4 and d becomes (0, 3, 0), so
        // radius 3 just touches.
        if (s < rr) d -= ray * (s / rr);
        else d -= ray;
    }
    return radius * radius >= d * d;
}

bool zTBoundingSphere3D::Overlaps(const zTBoundingSphere3D& other) const {
    const zVECTOR3 v = other.center - center;
    return radius + other.radius >= v.LengthEstimate();
}

int zTBoundingSphere3D::ClassifyToPlane(float distance, float nx, float ny, float nz) const {
    // A signed distance only for a normal of unit length, as it is compared with the radius. A
    // sphere that just touches the plane counts as cut.
    const float e = nx * center.x + ny * center.y + nz * center.z - distance;
    if (e < -radius) return 1;
    if (e > radius) return 0;
    return 2;
}

// ---- oriented box ------------------------------------------------------------------

void zTOrientedBox3D::SetFromAlignedBox(const zTAlignedBox3D& box) {
    center = box.Center();
    axis[0] = zVECTOR3(1, 0, 0);
    axis[1] = zVECTOR3(0, 1, 0);
    axis[2] = zVECTOR3(0, 0, 1);
    // Extents are half sizes measured from the centre. Existing children are not touched.
    for (int i = 0; i < 3; ++i) extent[i] = (box.maxs[i] - box.mins[i]) * 0.5f;
}

zTAlignedBox3D zTOrientedBox3D::GetAlignedBox() const {
    zTAlignedBox3D box = zTAlignedBox3D::Empty();
    for (int k = 0; k < 8; ++k) {
        // The three low bits of k pick the signs along the three axes, so the loop visits all
        // eight corners.
        const float s0 = (k & 1) ? 1.0f : -1.0f, s1 = (k & 2) ? 1.0f : -1.0f, s2 = (k & 4) ? 1.0f : -1.0f;
        box.AddPoint(center + axis[0] * (s0 * extent[0]) + axis[1] * (s1 * extent[1]) + axis[2] * (s2 * extent[2]));
    }
    return box;
}

void zTOrientedBox3D::Transform(const zMATRIX4& matrix) {
    for (zVECTOR3& a : axis) a = matrix.TransformDirection(a);
    // The extents stay as they are, and so do the children, which the caller must transform as
    // well if the tree is to stay consistent.
    center = matrix * center;
}

bool zTOrientedBox3D::Overlaps(const zTOrientedBox3D& other) const {
    const zMATRIX4& m = zOBB_TEST_MATRIX;
    zVECTOR3 otherAxis[3];
    for (int k = 0; k < 3; ++k) otherAxis[k] = m.TransformDirection(other.axis[k]);
    const zVECTOR3 t = m * other.center - center;
    // l need not have unit length, since both sides of the comparison scale with it. Half sizes of
    // 1 and 1 with centres 3 apart along l are separated, as 3 > 2.
    auto separated = [&](const zVECTOR3& l) {
        float ra = 0.0f, rb = 0.0f;
        for (int k = 0; k < 3; ++k) {
            ra += std::fabs(extent[k] * (axis[k] * l));
            rb += std::fabs(other.extent[k] * (otherAxis[k] * l));
        }
        return std::fabs(t * l) > ra + rb;
    };
    for (int k = 0; k < 3; ++k)
        if (separated(axis[k]) || separated(otherAxis[k])) return false;
    // Parallel axes give a zero cross product, for which 0 > 0 is false, so such a pair cannot
    // separate the boxes; the face axes above decide then.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (separated(CrossProduct(axis[i], otherAxis[j]))) return false;
    return true;
}

// A miss prunes both subtrees, so a parent must enclose its children. Two leafs that overlap make
// a hit.
bool zTOrientedBox3D::TestTree(const zTOrientedBox3D& other) const {
    if (!Overlaps(other)) return false;
    if (children.empty() && other.children.empty()) return true;
    // Each step goes down one level in one tree, which ends the recursion. Size is judged by the
    // first extent alone, and a leaf leaves the other tree as the one to open.
    if (!other.children.empty() && (children.empty() || other.extent[0] >= extent[0])) {
        for (const zTOrientedBox3D* child : other.children)
            if (TestTree(*child)) return true;
    } else {
        for (const zTOrientedBox3D* child : children)
            if (child->TestTree(other)) return true;
    }
    return false;
}

bool zTOrientedBox3D::TestTransformed(const zTOrientedBox3D& other, const zMATRIX4& matrix) const {
    zOBB_TEST_MATRIX = matrix;
    return TestTree(other);
}

bool zTOrientedBox3D::TestPolygon(const zCPolygon& polygon, const zMATRIX4& matrix) const {
    zMATRIX4 frame = zMATRIX4::Identity;
    frame.SetAxisX(axis[0]);
    frame.SetAxisY(axis[1]);
    frame.SetAxisZ(axis[2]);
    frame.SetPosition(center);
    // Carries the polygon through this tree's space into the box's own frame, where the box is
    // axis-aligned about the origin. InverseRigid requires unit axes at right angles.
    const zMATRIX4 toBox = frame.InverseRigid() * matrix;
    // Any corner count: the corners are copied into a polygon of our own.
    const int count = polygon.GetNumVertices();
    if (count < 3) return false;
    // Sized in full before the loop, because local receives pointers to the elements and growth
    // would move them.
    std::vector<zCPolyVertex> corners(static_cast<size_t>(count));
    zCPolygon local;
    for (int k = 0; k < count; ++k) {
        corners[static_cast<size_t>(k)].position = toBox * polygon.GetVertex(k);
        local.AddVertex(&corners[static_cast<size_t>(k)]);
    }
    // Normals go by the inverse transpose.
    const zMATRIX4 normalMatrix = toBox.InverseGeneral().GetTransposed();
    zVECTOR3 normal = normalMatrix.TransformDirection(polygon.GetNormal());
    // The distance is taken with the same normal, so the plane passes through the first corner
    // even when scaling changed the normal's length.
    local.SetPlane(zTPlane3D{normal * corners[0].position, normal});
    const zTAlignedBox3D box(zVECTOR3(-extent[0], -extent[1], -extent[2]), zVECTOR3(extent[0], extent[1], extent[2]));
    return local.IntersectsBox(box);
}

void zTOrientedBox3D::CopyTree(const zTOrientedBox3D& source) {
    center = source.center;
    for (int k = 0; k < 3; ++k) {
        axis[k] = source.axis[k];
        extent[k] = source.extent[k];
    }
    for (const zTOrientedBox3D* child : source.children) {
        auto* copy = new zTOrientedBox3D;
        copy->CopyTree(*child);
        // Inserting at the front reverses the order of the source's children and puts them before
        // those already here.
        children.insert(children.begin(), copy);
    }
}

void zTOrientedBox3D::DeleteChildren() {
    // Each child's destructor calls this in turn, which frees the whole subtree.
    for (zTOrientedBox3D* child : children) delete child;
    children.clear();
}

int zTOrientedBox3D::CountNodes() const {
    int count = 1;
    for (const zTOrientedBox3D* child : children) count += child->CountNodes();
    return count;
}

// ---- file form ---------------------------------------------------------------------

namespace {

void PutFloats(std::vector<uint8_t>& out, const float* values, int count) {
    for (int k = 0; k < count; ++k) {
        uint32_t bits;
        std::memcpy(&bits, &values[k], 4);
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(bits >> (8 * b)));
    }
}

void SaveNode(const zTOrientedBox3D& node, std::vector<uint8_t>& out) {
    const float geometry[15] = {node.center.x,  node.center.y,  node.center.z,  node.axis[0].x, node.axis[0].y,
                                node.axis[0].z, node.axis[1].x, node.axis[1].y, node.axis[1].z, node.axis[2].x,
                                node.axis[2].y, node.axis[2].z, node.extent[0], node.extent[1], node.extent[2]};
    PutFloats(out, geometry, 15);
    // LoadNode takes a count above 1000 for a leaf and would read the following children as
    // something else; the cap keeps the records in step.
    const size_t count = std::min<size_t>(node.children.size(), 1000);
    out.push_back(static_cast<uint8_t>(count));
    out.push_back(static_cast<uint8_t>(count >> 8));
    for (size_t k = 0; k < count; ++k) SaveNode(*node.children[k], out);
}

// position refers to the caller's variable and advances with each read. It must not exceed size at
// the start, or the subtraction wraps; LoadTree checks that before the first read.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t& position;
    bool Read(void* out, size_t n) {
        if (size - position < n) return false;
        std::memcpy(out, data + position, n);
        position += n;
        return true;
    }
};

struct FileReader {
    zFILE& file;
    bool Read(void* out, size_t n) { return file.Read(out, static_cast<int>(n)) == static_cast<int>(n); }
};

uint32_t LittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void zTOrientedBox3D::SaveTree(std::vector<uint8_t>& out) const { SaveNode(*this, out); }

bool zTOrientedBox3D::SaveTree(zFILE& file) const {
    std::vector<uint8_t> bytes;
    SaveNode(*this, bytes);
    return file.Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// Reads one record and then its children in stored order. nodes is shared by the whole recursion
// and so limits the tree, not a branch.
template <class Reader>
bool zTOrientedBox3D::LoadNode(Reader& reader, int depth, int& nodes) {
    // Fifteen floats of four bytes and the two bytes of the child count.
    uint8_t raw[62];
    if (!reader.Read(raw, sizeof(raw))) {
        zERR_FAULT("D: zTOrientedBox3D::LoadTree: the box tree ends early");
        return false;
    }
    float g[15];
    for (int k = 0; k < 15; ++k) {
        const uint32_t bits = LittleEndian32(raw + 4 * k);
        std::memcpy(&g[k], &bits, 4);
        if (!std::isfinite(g[k])) {
            zERR_FAULT("D: zTOrientedBox3D::LoadTree: the box tree holds a value that is not a number");
            return false;
        }
    }
    center = zVECTOR3(g[0], g[1], g[2]);
    for (int k = 0; k < 3; ++k) {
        axis[k] = zVECTOR3(g[3 + 3 * k], g[4 + 3 * k], g[5 + 3 * k]);
        extent[k] = g[12 + k];
    }
    const int count = raw[60] | (raw[61] << 8);
    if (count == 0 || count > 1000) return true;
    // Tested only for a node with children, so a leaf at the maximum depth is still accepted.
    if (depth >= kMaxDepth) {
        zERR_FAULT("D: zTOrientedBox3D::LoadTree: the box tree is nested too deeply");
        return false;
    }
    for (int k = 0; k < count; ++k) {
        if (++nodes > kMaxNodes) {
            zERR_FAULT("D: zTOrientedBox3D::LoadTree: the box tree has too many nodes");
            return false;
        }
        auto* child = new zTOrientedBox3D;
        // Attached before it is loaded, so that after a failure DeleteChildren in LoadTree frees
        // the partly read child too.
        children.push_back(child);
        if (!child->LoadNode(reader, depth + 1, nodes)) return false;
    }
    return true;
}

bool zTOrientedBox3D::LoadTree(const uint8_t* data, size_t size, size_t& position) {
    DeleteChildren();
    MemoryReader reader{data, size, position};
    int nodes = 1;
    // After a failure the children are gone, but position may have moved and this node may hold
    // the geometry already read.
    if (position > size || !LoadNode(reader, 0, nodes)) {
        DeleteChildren();
        return false;
    }
    return true;
}

bool zTOrientedBox3D::LoadTree(zFILE& file) {
    DeleteChildren();
    FileReader reader{file};
    int nodes = 1;
    if (!LoadNode(reader, 0, nodes)) {
        DeleteChildren();
        return false;
    }
    return true;
}
