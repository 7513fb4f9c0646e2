// Least forms of operations of the level tree and the rigid body that the
// world uses, until their own implementations arrive.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"

#include <cmath>
#include <cstring>

// ---- level tree: compiled block ------------------------------------------------------------
// Block: uint16 id 0xC0DE, uint16 version 0, uint32 payload length; payload:
// uint32 polygon count, uint8 tree mode.

namespace {
constexpr uint16_t kBlockId = 0xC0DE;
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    // The lowest byte goes first whatever the machine's own byte order: 5 is stored as 05 00 00
    // 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // run into the sign bit of an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void zCBspTree::SaveBIN(std::vector<uint8_t>& out) {
    out.push_back(static_cast<uint8_t>(kBlockId & 0xFF));
    out.push_back(static_cast<uint8_t>(kBlockId >> 8));
    out.push_back(0);
    out.push_back(0);
    // The payload length is four bytes of polygon count plus one of tree mode, which makes the
    // block 13 bytes in all. It must change together with the payload.
    Put32(out, 5);
    Put32(out, static_cast<uint32_t>(GetNumPolys()));
    out.push_back(static_cast<uint8_t>(treeMode));
}

// A return of 0 covers both a refused block and a skipped one; consumed tells them apart. It stays
// 0 if the header is bad or the payload runs past the data, and otherwise covers the whole block,
// so the caller can step over it.
int zCBspTree::LoadBIN(const uint8_t* data, size_t size, int skip, size_t& consumed) {
    consumed = 0;
    if (!data || size < 8) return 0;
    if ((data[0] | data[1] << 8) != kBlockId) return 0;
    const uint32_t length = Get32(data + 4);
    // The size is known to be at least 8 here, so the subtraction cannot wrap. Adding 8 to the
    // length instead could overflow in 32 bits.
    if (length > size - 8) return 0;
    consumed = 8 + static_cast<size_t>(length);
    if (skip || length < 5) return 0;
    // Byte 12 follows the 8 header bytes and the 4 of the polygon count, which is not read back. A
    // nonzero value means outdoor.
    treeMode = data[12] ? zBSP_MODE_OUTDOOR : zBSP_MODE_INDOOR;
    return 1;
}

void zCBspTree::Render() {}

void zCBspTree::SetNextRayCache(zCRayCache*) {}

// ---- polygon frame pools -------------------------------------------------------------------------

void zCPolygon::ResetClipPools() {}

void ResetVertexTransformPool() {}

// ---- rigid body --------------------------------------------------------------------------------

const zVECTOR3& zCPhysicsBody::GetPosition() const { return position; }
void zCPhysicsBody::SetPosition(const zVECTOR3& newPosition) { position = newPosition; }
float zCPhysicsBody::GetSlideAngle() const { return slideAngle; }
void zCPhysicsBody::SetSlideMode(bool on) { sliding = on; }

void zCPhysicsBody::Step() {
    const float dt = ztimer.frameMillis * 0.001f;
    // Written as a negation so that a NaN frame time is turned away along with zero and negative
    // ones.
    if (!(dt > 0.0f)) return;
    if (gravityScale != 0.0f && !sliding) {
        // At gravityScale 1 and a 20 ms frame the momentum loses 19.62 times the mass. Velocity is
        // then derived anew from momentum, so the two must be kept in step. A sliding body skips
        // this and moves on with the velocity it has.
        momentum.y += -981.0f * mass * gravityScale * dt;
        velocity = momentum * massInv;
    }
    position += velocity * dt;
}

bool zCPhysicsBody::SetSliding(const zVECTOR3& normal) {
    // Rounding can push a unit normal slightly past 1, where acos returns NaN. A y of 1 gives 0
    // degrees, 0.5 gives 60 and 0 gives 90.
    const float ny = normal.y > 1.0f ? 1.0f : (normal.y < -1.0f ? -1.0f : normal.y);
    slideAngle = std::acos(ny) * (180.0f / 3.14159265358979f);
    sliding = true;
    return true;
}

void zCPhysicsBody::WriteToArchive(zCArchiver& arc) {
    arc.WriteVec3Entry("vel", velocity);
    arc.WriteByteEntry("mode", sliding ? 1 : 0);
    arc.WriteBoolEntry("gravOn", gravityScale != 0.0f);
    arc.WriteFloatEntry("gravScale", gravityScale);
    arc.WriteVec3Entry("slideDir", zVECTOR3(0, 0, 0));
}

void zCPhysicsBody::ReadFromArchive(zCArchiver& arc) {
    zVECTOR3 v(0, 0, 0);
    arc.ReadVec3Entry("vel", v);
    // One non-finite component discards the whole velocity, since it would spread into the
    // position at the next step.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) v = zVECTOR3(0, 0, 0);
    SetVelocity(v);
    uint8_t mode = 0;
    arc.ReadByteEntry("mode", mode);
    sliding = mode != 0;
    int gravOn = 1;
    arc.ReadBoolEntry("gravOn", gravOn);
    float scale = gravityScale;
    arc.ReadFloatEntry("gravScale", scale);
    if (!std::isfinite(scale)) scale = 0.0f;
    // A cleared gravOn overrides the stored scale, because a scale of zero is how this class
    // represents gravity switched off.
    gravityScale = gravOn ? scale : 0.0f;
    zVECTOR3 slideDir(0, 0, 0);
    arc.ReadVec3Entry("slideDir", slideDir);
}
